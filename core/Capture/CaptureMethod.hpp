#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora {

// How a selection was read from another application, in the order the shell tries them.
// Exchanged by its raw value (the case name).
enum class CaptureMethod {
    // The selected text of the focused application: the X11 PRIMARY selection.
    accessibility,
    // The page selection of the browser by script; no desktop here offers one, so that
    // strategy always answers nothing.
    appleScript,
    // A simulated Ctrl+C that reads the clipboard and restores it afterwards.
    clipboardSimulated,
};

constexpr std::array<CaptureMethod, 3> allCaptureMethods = {
    CaptureMethod::accessibility,
    CaptureMethod::appleScript,
    CaptureMethod::clipboardSimulated,
};

std::string_view toRaw(CaptureMethod method);
std::optional<CaptureMethod> captureMethodFromRaw(std::string_view raw);
// The name the interface shows for the method.
std::string_view label(CaptureMethod method);

} // namespace quillora
