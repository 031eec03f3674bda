#include "app/UI/Floating/FloatingPanelController.hpp"

#include "app/UI/WindowPresentation/EscapeKey.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "core/UI/PanelGeometry.hpp"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace quillora::app {

FloatingPanelController::FloatingPanelController(QObject* parent) : QObject(parent) {}

FloatingPanelController::~FloatingPanelController() {
    removeMonitors();
    delete panel_.data();
}

void FloatingPanelController::showAtPointer(QWidget* rootView) {
    show(rootView, QCursor::pos());
}

void FloatingPanelController::show(QWidget* rootView, QPoint at) {
    if (panel_) {
        // In place: where the user may have dragged it, pin and monitors unchanged.
        panel_->setContent(rootView);
        panel_->setWindowOpacity(1.0);
        refreshSize();
        return;
    }
    auto* panel = new FloatingPanel(rootView);
    const QSize fitting = panel->fittingSize();

    const QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const Rect visible =
        screen ? ScreenCoordinates::fromQt(screen->availableGeometry()) : Rect(0, 0, 1440, 900);
    const Rect frame =
        PanelGeometry::frame({double(fitting.width()), double(fitting.height())},
                             ScreenCoordinates::fromQt(at), visible, pointerGap, screenMargin);
    panel->setGeometry(ScreenCoordinates::toQt(frame));
    panel->show();
    panel->raise();
    panel_ = panel;
    installDismissMonitors();
}

void FloatingPanelController::refreshSize() {
    if (!panel_ || !panel_->content()) return;
    const QSize fitting = panel_->fittingSize();
    if (fitting.width() <= 1 || fitting.height() <= 1) return;
    const QRect old = panel_->geometry();
    if (fitting == old.size()) return;
    // Qt's y grows downwards, so keeping the top edge keeps y.
    QRect next(old.topLeft(), fitting);
    const QScreen* screen = nullptr;
    for (QScreen* candidate : QGuiApplication::screens()) {
        if (candidate->geometry().intersects(next)) {
            screen = candidate;
            break;
        }
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect visible = screen->availableGeometry();
        if (next.right() > visible.right()) next.moveRight(visible.right());
        if (next.left() < visible.left()) next.moveLeft(visible.left());
        if (next.bottom() > visible.bottom()) next.moveBottom(visible.bottom());
        if (next.top() < visible.top()) next.moveTop(visible.top());
    }
    panel_->setGeometry(next);
}

void FloatingPanelController::close() {
    removeMonitors();
    FloatingPanel* panel = panel_;
    pinned_ = false;
    if (!panel) return;
    panel_.clear();
    panel->hide();
    // Later: close() may run inside a handler of the panel's own buttons.
    panel->deleteLater();
    emit closed();
}

void FloatingPanelController::focusForTyping() {
    if (!panel_) return;
    panel_->takeKeyboard();
    if (QWidget* content = panel_->content()) {
        QWidget* target = content->focusWidget() ? content->focusWidget() : content;
        if (target->focusPolicy() == Qt::NoFocus) {
            for (QWidget* child : content->findChildren<QWidget*>()) {
                if (child->focusPolicy() & Qt::ClickFocus) {
                    target = child;
                    break;
                }
            }
        }
        target->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void FloatingPanelController::installDismissMonitors() {
    if (!keyMonitor_) {
        qApp->installEventFilter(this);
        keyMonitor_ = true;
    }
    if (!input_) {
        input_ = std::make_unique<platform::X11RawInputWatcher>();
        connect(input_.get(), &platform::X11RawInputWatcher::buttonPressed, this,
                [this](bool onOwnWindow) { pressedSomewhere(onOwnWindow); });
    }
}

void FloatingPanelController::removeMonitors() {
    if (keyMonitor_) {
        qApp->removeEventFilter(this);
        keyMonitor_ = false;
    }
    input_.reset();
}

void FloatingPanelController::pressedSomewhere(bool onOwnWindow) {
    // Clicks into this application's own windows (the panel, its menus, the main window)
    // never close the panel.
    if (onOwnWindow) return;
    // Decided on a later turn, so that a pin pressed meanwhile still counts.
    QTimer::singleShot(0, this, [this] {
        if (panel_ && !pinned_) close();
    });
}

bool FloatingPanelController::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // Escape reaches the filter only while a window of the application has the keyboard. An
    // open list or menu takes it first, in the panel or in any other window, and so does a
    // capture holding the keyboard (the region selection, a recording shortcut recorder).
    if (panel_ && escape::isUnclaimedEscape(watched, event)) {
        if (type == QEvent::KeyPress) close();
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillora::app
