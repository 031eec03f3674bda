/*
 * Turns a resource name into the path of an existing file by trying each search folder in turn.
 * The folder list is rebuilt on every lookup, so a changed environment variable counts from the
 * next call.
 */
#include "core/Base/Resources.hpp"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace quillora {
namespace {

std::optional<fs::path> executableDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

bool isSafeName(const fs::path& name) {
    if (name.empty() || name.is_absolute() || name.has_root_name()) return false;
    // Compares whole path components: "a/../b" is refused, while a file called "a..b" passes.
    for (const auto& part : name)
        if (part == "..") return false;
    return true;
}

} // namespace

std::vector<fs::path> Resources::searchFolders() {
    std::vector<fs::path> folders;
    if (const char* env = std::getenv("QUILLORA_RESOURCES"); env && *env) folders.emplace_back(env);
    if (auto dir = executableDir()) folders.push_back(*dir / ".." / "share" / "quillora");
#ifdef QUILLORA_SOURCE_RESOURCES
    folders.emplace_back(QUILLORA_SOURCE_RESOURCES);
#endif
    return folders;
}

std::optional<fs::path> Resources::path(std::string_view name) {
    const fs::path relative(name);
    if (!isSafeName(relative)) return std::nullopt;
    for (const auto& folder : searchFolders()) {
        const fs::path candidate = folder / relative;
        // With an error code passed in, a folder that cannot be read gives false instead of
        // throwing, and the search goes on.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

} // namespace quillora
