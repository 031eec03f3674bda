/*
 * Toggles a help popover from a small tool button. Each opening builds a new frame from the stored
 * title and lines, places it against the button and keeps it in a QPointer. Closing deletes the
 * frame, which resets that pointer, so the visible state is read from the frame itself and needs
 * no separate flag.
 */
#include "app/UI/Components/SettingHelpButton.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora::app {

SettingHelpButton::SettingHelpButton(const QString& title, const QStringList& lines,
                                     QWidget* parent)
    : QToolButton(parent), title_(title), lines_(lines) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    // Drawn in the palette's colours at paint time, so it follows a theme change.
    setIcon(icons::icon(icons::Symbol::explain));
    setIconSize(QSize(14, 14));
    setToolTip(QString::fromUtf8("使用说明"));
    connect(this, &QToolButton::clicked, this, [this] { setShowing(!isShowing()); });
}

bool SettingHelpButton::isShowing() const {
    return popover_ && popover_->isVisible();
}

QFrame* SettingHelpButton::popover() const {
    return isShowing() ? popover_.data() : nullptr;
}

void SettingHelpButton::setShowing(bool showing) {
    // Past this check a request to hide implies a live, visible popover, so the pointer can be
    // used without a null test.
    if (showing == isShowing()) return;
    if (!showing) {
        popover_->close();
        return;
    }
    QFrame* frame = makePopover();
    frame->adjustSize();
    const QSize size = frame->sizeHint();
    const QPoint anchor = mapToGlobal(QPoint(width() / 2, 0));
    // Centred over the button with a 4 pixel gap: for a top centre at (500, 300) and a size of 300
    // by 120, the corner lands at (350, 176).
    QPoint topLeft(anchor.x() - size.width() / 2, anchor.y() - size.height() - 4);
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Too little room above moves the popover 4 pixels below the button's bottom edge.
        if (topLeft.y() < area.top()) topLeft.setY(mapToGlobal(QPoint(0, height())).y() + 4);
        topLeft.setX(std::clamp(topLeft.x(), area.left(),
                                std::max(area.left(), area.right() - size.width())));
    }
    frame->move(topLeft);
    frame->show();
    popover_ = frame;
}

QFrame* SettingHelpButton::makePopover() {
    // The button as parent owns the frame, while the popup flag makes it a window of its own that
    // closes on a press outside.
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setObjectName(QStringLiteral("settingHelpPopover"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    // The press outside that closes the popover is not passed on: on this button it would open
    // the popover again at once.
    frame->setAttribute(Qt::WA_NoMouseReplay);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFixedWidth(popoverWidth);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* heading = new QLabel(title_, frame);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(mainview::fontFor(frame, mainview::TextStyle::body, true));
    column->addWidget(heading);
    // Each line gets its own row, with the bullet held at the top so that it stays beside the
    // first line of wrapped text.
    for (const QString& line : lines_) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* bullet = new QLabel(QStringLiteral("•"), frame);
        tone::apply(bullet, tone::Tone::secondary);
        bullet->setAlignment(Qt::AlignTop);
        auto* text = new QLabel(line, frame);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(mainview::fontFor(frame, mainview::TextStyle::callout));
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        column->addLayout(row);
    }
    return frame;
}

} // namespace quillora::app
