/*
 * Decides whether a window belongs to a terminal emulator by looking its two class strings up in a
 * fixed table. isTerminal passes each string to names, which lower-cases it and tries the whole
 * name, then the part after the last dot; one hit in either string is enough.
 */
#include "platform/x11/TerminalWindows.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace quillora::platform {
namespace {
// Entries must be lower case, because the name is lowered before the comparison and the table is
// not. The array size has to follow the list: a surplus entry does not compile, and a missing one
// leaves an empty string at the end.
constexpr std::array<std::string_view, 44> terminals = {
    "xterm",
    "uxterm",
    "gnome-terminal",
    "gnome-terminal-server",
    "konsole",
    "alacritty",
    "kitty",
    "terminator",
    "tilix",
    "terminix",
    "xfce4-terminal",
    "urxvt",
    "rxvt",
    "urxvt-unicode",
    "rxvt-unicode",
    "st",
    "st-256color",
    "foot",
    "footclient",
    "wezterm",
    "wezterm-gui",
    "lxterminal",
    "mate-terminal",
    "qterminal",
    "sakura",
    "terminology",
    "guake",
    "tilda",
    "yakuake",
    "cool-retro-term",
    "eterm",
    "aterm",
    "deepin-terminal",
    "hyper",
    "tabby",
    "contour",
    "blackbox",
    "kgx",
    "console",
    "ptyxis",
    "ghostty",
    "x-terminal-emulator",
    "termite",
    "zutty",
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool names(std::string_view raw) {
    if (raw.empty()) return false;
    const std::string name = lower(raw);
    auto known = [](std::string_view n) {
        return std::find(terminals.begin(), terminals.end(), n) != terminals.end();
    };
    // The match is on the whole string, so "st" does not catch a longer name that merely starts
    // with it.
    if (known(name)) return true;
    // "org.gnome.Console", "org.wezfurlong.wezterm", "com.mitchellh.ghostty"
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size())
        return known(std::string_view(name).substr(dot + 1));
    return false;
}
} // namespace

bool TerminalWindows::isTerminal(std::string_view instanceName, std::string_view className) {
    return names(instanceName) || names(className);
}

} // namespace quillora::platform
