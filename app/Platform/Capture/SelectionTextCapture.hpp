#pragma once

#include "platform/x11/SystemClipboard.hpp"

#include <optional>
#include <string>

namespace quillora::app {

// The selected text of the application in front, read from the X11 PRIMARY selection: it
// needs no cooperation from the application and leaves the clipboard alone. Stateless.
struct SelectionTextCapture {
    // PRIMARY's text, unchanged (the coordinator trims it). Absent without an X11 session,
    // without an owner, or when the owner is not the client of the active window but shows a
    // window of its own: X11 keeps PRIMARY after the user clicks away, so an old selection in
    // a window behind must not pass for the current one. An owner without any window on
    // screen (a selection tool such as xclip) is taken. When no window manager names an
    // active window the owner cannot be compared, and PRIMARY is taken. Any thread.
    static std::optional<std::string> selectedText(platform::SystemClipboard& clipboard);
};

} // namespace quillora::app
