#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillora {

// One file of a model repository as the hub's tree listing describes it.
struct ModelRepoFile {
    // Inside the repository, "/"-separated, exactly as listed (checked to stay inside the
    // model folder: no "..", ".", empty segments, backslashes or leading "/").
    std::string path;
    // In bytes; 0 when the listing gives none.
    std::int64_t sizeBytes = 0;
    // Whether the listing gave a size. A listed 0 is a real, empty file that can be checked;
    // a missing size can only be learnt by downloading the file.
    bool sizeKnown = false;
    // The Git LFS object id, which is the SHA-256 of the content in hexadecimal; absent for
    // files not stored through LFS.
    std::optional<std::string> sha256;

    bool operator==(const ModelRepoFile&) const = default;
};

} // namespace quillora
