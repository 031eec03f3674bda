#pragma once

#include <optional>
#include <string>

namespace quillora::app {

// What kind of desktop session the program runs in, from the environment the session
// manager sets. It tells "the session is Wayland, so X11 grabs cannot work" apart from "Qt
// runs without a window system here" (the terminal smoke modes use Qt's offscreen platform,
// also on X11), so that only the first warns the user about Wayland.
struct DesktopSession {
    std::optional<std::string> sessionType;    // XDG_SESSION_TYPE
    std::optional<std::string> waylandDisplay; // WAYLAND_DISPLAY
    std::optional<std::string> display;        // DISPLAY

    // The values of this process's environment (empty values count as absent).
    static DesktopSession current();

    // A Wayland session: XDG_SESSION_TYPE says "wayland", or, when it says nothing, a Wayland
    // display is named and no X display is. A session that says "x11" or "tty" is not,
    // whatever display variables are left over.
    bool isWayland() const;
};

} // namespace quillora::app
