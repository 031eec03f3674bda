#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillora::platform {

// A private Xlib connection for the facts the capture strategies need about other clients'
// windows, and for XTest input. Separate from Qt's connection so that any thread may ask
// (under the connection's lock) without waiting for the interface thread. Opened on first use
// from $DISPLAY; without a display every answer is absent or false.
class X11Display {
public:
    using Window = std::uint32_t;

    struct WindowClass {
        std::string instanceName;
        std::string className;
    };

    static X11Display& shared();

    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool isOpen();
    // Whether the server offers XTest, through which keys are typed into other windows.
    bool hasXTest();
    // The keysym a key code gives without any modifier (group 1, level 1): the key's name
    // whatever Shift or Caps Lock did to the typed character. Absent without a display or
    // for a key code without a symbol.
    std::optional<std::uint32_t> unshiftedKeysym(std::uint8_t keycode);
    // The window manager's _NET_ACTIVE_WINDOW; absent without a window manager that sets it.
    std::optional<Window> activeWindow();
    // The active window, or the keyboard focus when no window manager names one.
    std::optional<Window> frontWindow();
    // WM_CLASS of the window or of its nearest ancestor that has one.
    std::optional<WindowClass> windowClass(Window window);
    // The owner of a selection ("PRIMARY", "CLIPBOARD"); absent when nobody owns it.
    std::optional<Window> selectionOwner(const std::string& selection);
    // Whether two windows were created by the same client connection: X resource ids carry
    // their client's id base outside the server's resource mask.
    bool sameClient(Window a, Window b);
    // Whether the client that created `window` shows a window: one of its windows is viewable
    // at the top of the window tree or inside a window manager's frame (two levels down).
    // False for a selection tool such as xclip, which owns a selection from a window it never
    // maps.
    bool clientShowsAWindow(Window window);
    // Releases the modifier keys held now (the user's hot key is usually still down), then
    // types Ctrl+C through XTest. False without the XTest extension.
    bool sendCopyShortcut();

private:
    struct State;
    std::mutex mutex_;
    std::unique_ptr<State> state_;
    bool tried_ = false;
    State* open(); // requires mutex_
};

} // namespace quillora::platform
