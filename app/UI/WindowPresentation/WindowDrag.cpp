#include "app/UI/WindowPresentation/WindowDrag.hpp"

#include "platform/x11/X11WindowManager.hpp"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quillora::app {

WindowDrag::WindowDrag(QWidget* window) : QObject(window), window_(window) {}

bool WindowDrag::begin(QMouseEvent* press) {
    // What a window manager's move left behind ends with the next press.
    finish();
    if (!window_ || press->button() != Qt::LeftButton) return false;
    QWindow* handle = window_->windowHandle();
    if (!handle) return false;
    // Qt asks the window manager only when it announces _NET_WM_MOVERESIZE.
    if (handle->startSystemMove()) {
        state_ = State::askedWindowManager;
    } else {
        pressedAt_ = press->globalPosition().toPoint();
        startOrigin_ = window_->pos();
        state_ = State::following;
    }
    // The native window sees what follows the press (the server's implicit grab), whichever
    // child widget the press landed on.
    watched_ = handle;
    handle->installEventFilter(this);
    return true;
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
    if (watched != watched_.data() || state_ == State::idle)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (state_ == State::askedWindowManager) {
            // The window manager has the pointer once it moves the window; what reaches us
            // with the button up means it is over.
            if (!(move->buttons() & Qt::LeftButton)) finish();
            return false;
        }
        if (!(move->buttons() & Qt::LeftButton)) {
            finish(); // the release went elsewhere
            return false;
        }
        window_->move(startOrigin_ + (move->globalPosition().toPoint() - pressedAt_));
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        if (state_ == State::askedWindowManager) platform::cancelWindowManagerMove(watched_);
        finish();
        return false; // a click still ends as one
    case QEvent::Hide:
        finish();
        return false;
    default:
        return false;
    }
}

void WindowDrag::finish() {
    state_ = State::idle;
    if (watched_) watched_->removeEventFilter(this);
    watched_.clear();
}

} // namespace quillora::app
