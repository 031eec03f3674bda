#pragma once

#include "platform/x11/SystemClipboard.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::app {

// The clipboard as a capture strategy: its current text, and the last-resort simulated copy.
struct ClipboardCapture {
    // How long a simulated copy waits for the target to take the clipboard: 30 looks, 10 ms
    // apart.
    static constexpr int pollCount = 30;
    static constexpr std::chrono::milliseconds pollInterval{10};

    // The clipboard's plain text trimmed of white space and line breaks; absent when there is
    // none, nothing is left, a password manager marked it secret, or its owner did not answer
    // in time. Any thread; it waits for the owner, so the interface thread reads the clipboard
    // with SystemClipboard::readText and trims with trimmedText.
    static std::optional<std::string> currentString(platform::SystemClipboard& clipboard);
    // `text` trimmed of white space and line breaks; absent when nothing is left.
    static std::optional<std::string> trimmedText(const std::optional<std::string>& text);

    // Saves the clipboard (every format), types Ctrl+C into the window in front, waits for the
    // clipboard to change, reads its text and puts the saved content back, also after a
    // time-out. Absent, with the clipboard untouched, without an X11 session, when the window
    // in front is a terminal emulator (Ctrl+C would interrupt its program), when the
    // clipboard's owner does not give its content in time, or when its formats together go
    // beyond the reader's byte limit (the log names those that did not fit): what was not saved
    // could not be put back. The text comes back untrimmed. The changes count as the program's own
    // for the clipboard monitor. Call it off the interface thread (it waits up to about 300 ms); on
    // that thread it keeps the event loop turning while it waits. A stop request restores the
    // clipboard and throws CancellationError.
    static std::optional<std::string> copyViaSimulatedCtrlC(platform::SystemClipboard& clipboard,
                                                            std::stop_token stop = {});
};

} // namespace quillora::app
