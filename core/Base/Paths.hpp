#pragma once

#include <filesystem>

namespace quillora {

// The XDG folders the program keeps its files in. Each reads its environment variable on
// every call (tests point HOME and the XDG variables at temporary folders) and never
// creates anything.
struct Paths {
    static std::filesystem::path home();
    // $XDG_CONFIG_HOME/quillora: the user-defaults file.
    static std::filesystem::path configDir();
    // $XDG_DATA_HOME/Quillora: databases and model folders.
    static std::filesystem::path applicationSupportDir();
    // $XDG_STATE_HOME/quillora: the log file.
    static std::filesystem::path stateDir();
    // $XDG_CACHE_HOME/quillora.
    static std::filesystem::path cacheDir();
    // A folder only this user can read (0700) for temporary files: under $XDG_RUNTIME_DIR when
    // it is set, else under the cache folder. Created on demand.
    static std::filesystem::path privateTempDir();
};

// Creates every missing folder of `dir` and makes the last one 0700.
void createPrivateDirectories(const std::filesystem::path& dir);

} // namespace quillora
