#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;
struct _XDisplay;

namespace quillora::platform {

// Hears every left and right button press and every Escape press on the X display, whichever
// application they go to, as XInput 2 raw events on a connection of its own: nothing is
// grabbed, so every application still gets its clicks and keys. Each report says whether the press
// concerned one of this process's windows (the pointer over it, or the keyboard focus in it), since
// those reach the application through Qt as well. Inactive (isActive() false) without the
// "xcb" platform or without XInput 2.1. Reports come on a later turn of the event loop than
// the read, so a handler may delete the watcher. Interface thread only.
class X11RawInputWatcher final : public QObject {
    Q_OBJECT
public:
    explicit X11RawInputWatcher(QObject* parent = nullptr);
    ~X11RawInputWatcher() override;

    bool isActive() const { return display_ != nullptr; }

signals:
    // A left or right button press (not the middle button, which pastes PRIMARY on X11, nor a
    // wheel step); `onOwnWindow` when the topmost window under the pointer is one of this
    // process's, or the window manager's frame (title bar, border) around one of them.
    void buttonPressed(bool onOwnWindow);
    // Escape went down at `serverTime` (the X server's milliseconds, as the key event of the
    // window that gets it carries); `ownWindowFocused` when the keyboard focus is in a window
    // of this process, which then receives the key itself.
    void escapePressed(bool ownWindowFocused, unsigned long serverTime);

private:
    void readEvents();
    bool ownWindowUnderPointer();
    // Whether the top-level window `topLevel` of another client is a window manager's frame
    // around one of this process's windows.
    bool framesOwnWindow(unsigned long topLevel);
    bool ownWindowFocused();
    bool isOwn(unsigned long window) const;

    ::_XDisplay* display_ = nullptr;
    int opcode_ = 0;
    int escapeKeycode_ = 0;
    unsigned long wmState_ = 0;
    // The resource-id base and mask of Qt's connection: every window this process creates
    // carries that base.
    unsigned long ownBase_ = 0;
    unsigned long ownMask_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace quillora::platform
