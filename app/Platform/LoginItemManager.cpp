/*
 * Turns start at login on and off by writing or deleting a desktop entry in the user's autostart
 * folder. The file itself is the only state: no setting is kept beside it, so the query and the
 * switch agree through the shared path function. Enabling resolves the running program's path,
 * builds the entry text from it and writes that atomically; failures are logged and come back as
 * false.
 */
#include "app/Platform/LoginItemManager.hpp"

#include "core/Base/AtomicFile.hpp"
#include "core/Logging/Log.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace quillora::app {
namespace fs = std::filesystem;

fs::path LoginItemManager::autostartFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // An unset, empty or relative value falls back to .config in the home folder, so a relative
    // one never depends on the working directory.
    if (config && *config && fs::path(config).is_absolute())
        base = config;
    else
        base = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".config";
    return base / "autostart" / "quillora.desktop";
}

// The two passes must run in this order, since the second also doubles the backslashes that the
// first added. A dollar sign becomes \$ and then \\$, a single backslash ends up as four, and a
// percent sign becomes %% in the first pass alone.
std::string LoginItemManager::quotedExecArgument(const std::string& path) {
    // Inside a quoted argument ", `, $ and \ take a backslash; '%' would start a field code.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The key file's own string escape comes on top: every backslash is written twice.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::optional<std::string> LoginItemManager::desktopEntry(const fs::path& executable) {
    const std::string path = executable.string();
    if (!executable.is_absolute()) return std::nullopt;
    // A line break in the path would end the Exec line and let the rest be read as further keys,
    // so paths with control characters get no entry.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillora\n"
           "Name[zh_CN]=翎澜\n"
           "Comment=划词与截图翻译\n"
           "Exec=" +
           quotedExecArgument(path) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool LoginItemManager::isEnabled() {
    std::error_code error;
    // Presence alone counts; the contents are not read. A failed check reads as disabled.
    return fs::exists(autostartFile(), error);
}

bool LoginItemManager::setEnabled(bool enabled) {
    try {
        const fs::path file = autostartFile();
        if (!enabled) {
            std::error_code error;
            // Removing a file that does not exist sets no error, so disabling twice succeeds.
            fs::remove(file, error);
            if (error) throw std::system_error(error);
            return true;
        }
        std::error_code error;
        const fs::path executable = fs::read_symlink("/proc/self/exe", error);
        if (error) throw std::system_error(error);
        const auto entry = desktopEntry(executable);
        if (!entry) throw std::runtime_error("程序路径无法写入自启动项");
        AtomicWriteOptions options;
        options.permissions = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read;
        writeFileAtomically(file, *entry, options);
        return true;
    } catch (const std::exception& error) {
        Log::app().error("开机自启设置失败：%{public}s", error.what());
        return false;
    }
}

} // namespace quillora::app
