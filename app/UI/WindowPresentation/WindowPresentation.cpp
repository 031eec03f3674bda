#include "app/UI/WindowPresentation/WindowPresentation.hpp"

#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/WindowPresentation/EscapeKey.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace quillora::app {

void setKeptOnTop(QWidget* window, bool onTop) {
    if (!window) return;
    window = window->window();
    const Qt::WindowFlags current = window->windowFlags();
    if (current.testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    Qt::WindowFlags wanted = current;
    wanted.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (QWindow* handle = window->windowHandle()) {
        // The native window exists: tell it directly, which updates the window manager's
        // state in place instead of recreating (and so hiding) the window.
        window->overrideWindowFlags(wanted);
        handle->setFlags(wanted);
    } else {
        window->setWindowFlags(wanted);
    }
}

void prepareAuxiliaryWindowForPresentation(QWidget* window) {
    const MainWindowController* main = MainWindowController::processInstance();
    setKeptOnTop(window, main && main->isPinned());
}

void centreOnScreen(QWidget* window) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

void presentAuxiliaryWindow(QWidget* window, bool firstShow) {
    prepareAuxiliaryWindowForPresentation(window);
    if (firstShow) centreOnScreen(window);
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget& presentSingletonWindow(std::unique_ptr<QWidget>& slot,
                                const std::function<std::unique_ptr<QWidget>()>& makeWindow) {
    const bool firstShow = !slot;
    if (firstShow) {
        slot = makeWindow();
        // Kept and shown again: a close must hide it, never delete it under the slot.
        slot->setAttribute(Qt::WA_DeleteOnClose, false);
        // Escape closes it, as it does the dialogs of the desktop. A control that takes
        // Escape for itself (the hot-key recorder while recording) keeps it, and an open list
        // or menu closes first.
        QWidget* window = slot.get();
        escape::closeShortcut(window, Qt::WindowShortcut, [window] { window->close(); });
        // Centred at its real size: the size its maker set, else the one its layout asks for.
        if (!slot->testAttribute(Qt::WA_Resized)) slot->adjustSize();
    }
    presentAuxiliaryWindow(slot.get(), firstShow);
    return *slot;
}

} // namespace quillora::app
