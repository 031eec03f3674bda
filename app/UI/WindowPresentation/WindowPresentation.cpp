#include "app/UI/WindowPresentation/WindowPresentation.hpp"

#include "app/UI/Main/MainWindowController.hpp"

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

} // namespace quillora::app
