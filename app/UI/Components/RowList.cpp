/*
 * Sets up the list view and paints the part its rows share: beginRow() comes first in a row's
 * painting, so that the texts land on top of the hover background.
 */
#include "app/UI/Components/RowList.hpp"

#include "app/UI/Components/TextTone.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quillora::app {

QListView* makeRowList(const QString& objectName, QWidget* parent) {
    auto* list = new QListView(parent);
    list->setObjectName(objectName);
    list->setFrameShape(QFrame::NoFrame);
    // Lets the hover follow the pointer with no button pressed.
    list->setMouseTracking(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    return list;
}

RowInk beginRow(QPainter& painter, const QStyleOptionViewItem& option) {
    // Left on when beginRow() returns, so it also applies to what the caller paints next.
    painter.setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = option.palette.color(QPalette::Highlight);
        hover.setAlphaF(0.08f);
        QPainterPath shape;
        // Inset from the row: one of 200 by 40 gets a shape of 192 by 36.
        shape.addRoundedRect(option.rect.adjusted(4, 2, -4, -2), 6, 6);
        painter.fillPath(shape, hover);
    }
    RowInk ink;
    ink.primary = option.palette.color(QPalette::WindowText);
    ink.secondary = tone::colour(tone::Tone::secondary, option.palette);
    ink.tertiary = tone::colour(tone::Tone::tertiary, option.palette);
    return ink;
}

} // namespace quillora::app
