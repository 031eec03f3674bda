/*
 * Builds a row of checkable buttons from a list of labels and lets an exclusive button group hold
 * the selection. The group's ids are the label positions, so reading, setting and reporting the
 * choice all use the same index. User clicks are forwarded as the chosen signal.
 */
#include "app/UI/Components/SegmentedControl.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace quillora::app {

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("segmentedControl"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(labels[i]);
        button->setToolTip(labels[i]);
        button->setCheckable(true);
        // The first segment starts out selected; with no labels there is no button to check and
        // current() returns -1.
        button->setChecked(i == 0);
        button->setFocusPolicy(Qt::TabFocus);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Of three segments, the first gets 5px left corners, the middle none and the last 5px
        // right corners; a lone segment is both first and last, so it is round on all sides.
        const bool first = i == 0;
        const bool last = i == labels.size() - 1;
        // Joined segments: only the outer corners are round.
        button->setStyleSheet(
            QStringLiteral("QToolButton { border: 1px solid palette(mid); padding: 3px 10px;"
                           " background: palette(button);"
                           " border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                           " border-top-right-radius: %2px; border-bottom-right-radius: %2px;"
                           " %3 }"
                           "QToolButton:checked { background: palette(highlight);"
                           " color: palette(highlighted-text); }")
                .arg(first ? 5 : 0)
                .arg(last ? 5 : 0)
                .arg(first ? QString() : QStringLiteral("border-left: none;")));
        group_->addButton(button, i);
        segments_.push_back(button);
        row->addWidget(button);
    }
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::chosen);
}

int SegmentedControl::current() const {
    return group_->checkedId();
}

void SegmentedControl::setCurrent(int index) {
    // An index without a button leaves the selection as it was. Checking a button makes the group
    // uncheck the previous one.
    if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

QToolButton* SegmentedControl::segment(int index) const {
    return index >= 0 && index < static_cast<int>(segments_.size()) ? segments_[index] : nullptr;
}

} // namespace quillora::app
