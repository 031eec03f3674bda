#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quillora {

// The program's bundled data files (word lists, icons), named by their path inside the
// resource folder, e.g. "Dictionaries/cedict_ts.u8".
struct Resources {
    // The first existing regular file of that name in, in order: $QUILLORA_RESOURCES; the
    // installed share folder beside the executable (<exe>/../share/quillora); the source tree's
    // resources/ folder (for a run from the build tree). Absent when none holds it, and for a
    // name that is absolute or climbs out with "..", so a name can never reach other files.
    static std::optional<std::filesystem::path> path(std::string_view name);

    // The folders searched, in that order (those whose base is unknown are left out).
    static std::vector<std::filesystem::path> searchFolders();
};

} // namespace quillora
