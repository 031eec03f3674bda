#pragma once

#include <string_view>

namespace quillora::platform {

// A simulated Ctrl+C must never reach a terminal emulator: there it sends SIGINT to the
// running program instead of copying.
struct TerminalWindows {
    // True when either part of a window's WM_CLASS (instance or class name) names a known
    // terminal emulator, compared case-insensitively; a reverse-DNS name such as
    // "org.wezfurlong.wezterm" is also matched by its last component.
    static bool isTerminal(std::string_view instanceName, std::string_view className);
};

} // namespace quillora::platform
