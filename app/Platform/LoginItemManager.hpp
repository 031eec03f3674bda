#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillora::app {

// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/quillora.desktop.
struct LoginItemManager {
    // Writes the entry (atomically) for the running executable, or removes it. True on
    // success; a failure is logged in the "app" category and answers false.
    static bool setEnabled(bool enabled);
    // Whether the entry exists.
    static bool isEnabled();

    static std::filesystem::path autostartFile();
    // The entry's text for `executable` (an absolute path), its Exec line quoted after the
    // Desktop Entry rules; absent for a path that an Exec line cannot carry (not absolute,
    // or holding a control character).
    static std::optional<std::string> desktopEntry(const std::filesystem::path& executable);
    // The path as one quoted Exec argument, escaped for the key file as well: "…".
    static std::string quotedExecArgument(const std::string& path);
};

} // namespace quillora::app
