/*
 * Works out the program's folders from environment variables, falling back to places under the
 * home folder. The variables are read afresh on each call, and only privateTempDir() touches the
 * disk, through createPrivateDirectories().
 */
#include "core/Base/Paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillora {
namespace {

fs::path fromEnv(const char* name, const fs::path& fallback) {
    const char* v = std::getenv(name);
    // The XDG base-directory rules ignore relative paths.
    if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
    return fallback;
}

} // namespace

fs::path Paths::home() {
    // An empty HOME counts as unset; the user database is asked next, and the system's temporary
    // folder is the last resort.
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::temp_directory_path();
}

fs::path Paths::configDir() {
    return fromEnv("XDG_CONFIG_HOME", home() / ".config") / "quillora";
}

fs::path Paths::applicationSupportDir() {
    return fromEnv("XDG_DATA_HOME", home() / ".local/share") / "Quillora";
}

fs::path Paths::stateDir() {
    return fromEnv("XDG_STATE_HOME", home() / ".local/state") / "quillora";
}

fs::path Paths::cacheDir() {
    return fromEnv("XDG_CACHE_HOME", home() / ".cache") / "quillora";
}

fs::path Paths::privateTempDir() {
    // The empty fallback marks a variable that is unset, empty or relative.
    fs::path base = fromEnv("XDG_RUNTIME_DIR", {});
    fs::path dir = base.empty() ? cacheDir() / "tmp" : base / "quillora";
    createPrivateDirectories(dir);
    return dir;
}

void createPrivateDirectories(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Replaces the mode of a folder that already existed too; parent folders keep theirs.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

} // namespace quillora
