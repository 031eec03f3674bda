#pragma once

#include <QLayout>
#include <QWidget>

namespace quillora::app {

// Drops every cached size of the layouts under `root`, nested layouts included. A size
// change deep inside a widget otherwise reaches the outer layouts only on a later layout
// pass, and a host that measures at once would read the old size.
inline void invalidateLayoutTree(QLayout* layout) {
    if (!layout) return;
    for (int i = 0; i < layout->count(); ++i)
        invalidateLayoutTree(layout->itemAt(i)->layout());
    layout->invalidate();
}

inline void invalidateLayouts(QWidget* root) {
    for (QWidget* child : root->findChildren<QWidget*>()) {
        invalidateLayoutTree(child->layout());
        // Also drops the size its parent's layout item remembers for it.
        child->updateGeometry();
    }
    invalidateLayoutTree(root->layout());
}

} // namespace quillora::app
