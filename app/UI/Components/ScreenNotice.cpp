/*
 * Shows one transient text label as a top-level window near a given point. Showing a notice closes
 * the previous one, then builds, measures, places and displays the replacement. The timer and a
 * mouse press both end in close(), which also deletes the widget, so the shared QPointer never
 * dangles.
 */
#include "app/UI/Components/ScreenNotice.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

namespace quillora::app {

namespace {

QPointer<ScreenNotice>& shown() {
    static QPointer<ScreenNotice> notice;
    return notice;
}

} // namespace

ScreenNotice::ScreenNotice()
    : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("screenNotice"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMaximumWidth(widthCap);
    // The tooltip colours: the desktop's choice for small floating text, readable in every
    // theme.
    setStyleSheet(QStringLiteral("QLabel#screenNotice { background: palette(tooltip-base); "
                                 "color: palette(tooltip-text); border: 1px solid palette(mid); "
                                 "padding: 8px 10px; }"));
    timer_.setSingleShot(true);
    timer_.setInterval(displayMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &QWidget::close);
}

ScreenNotice* ScreenNotice::show(const QString& message, const QPoint& at) {
    // The replaced notice may be deleted only later; by then the pointer already tracks the new
    // one, so that deletion does not clear it.
    if (ScreenNotice* old = shown()) old->close();
    auto* notice = new ScreenNotice;
    shown() = notice;
    notice->setText(message);
    // A wrapping label guesses a narrow width of its own; a notice takes the width of its line,
    // up to the cap, and wraps only beyond it.
    notice->setWordWrap(false);
    // A 200 pixel line keeps its width, while a 500 pixel one is cut to 360 and grows in height
    // instead.
    const int width = std::min(notice->sizeHint().width(), widthCap);
    notice->setWordWrap(true);
    notice->resize(width, notice->heightForWidth(width));
    QRect area = QGuiApplication::primaryScreen()
                     ? QGuiApplication::primaryScreen()->availableGeometry()
                     : QRect(0, 0, 1024, 768);
    if (QScreen* screen = QGuiApplication::screenAt(at)) area = screen->availableGeometry();
    QPoint place = at + QPoint(12, 16);
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // requires; an oversized notice then starts at the left edge.
    place.setX(
        std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - notice->width())));
    place.setY(
        std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() - notice->height())));
    notice->move(place);
    // Qualified because the static show() hides the inherited one.
    notice->QWidget::show();
    notice->timer_.start();
    return notice;
}

ScreenNotice* ScreenNotice::current() {
    return shown();
}

void ScreenNotice::mousePressEvent(QMouseEvent* event) {
    event->accept();
    close();
}

} // namespace quillora::app
