#pragma once

#include "core/Errors/DomainError.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace quillora {

// A file could not be written or read. The message names the problem, not the path's content.
class FileError : public DomainError {
public:
    static constexpr const char* domainName = "Quillora.File";
    FileError(std::string message, int errnoValue)
        : DomainError(domainName, errnoValue, std::move(message)) {}
};

struct AtomicWriteOptions {
    // Those of a new file; a file that is there keeps its own.
    std::filesystem::perms permissions =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // Called after the new content is complete on disk and before it replaces the old file.
    // Tests use it to kill the writer at the worst moment.
    std::function<void()> beforeRename;
};

// Replaces `path` with `bytes` so that a reader (or a crash) sees either the old file or the
// new one, never a part: write a temporary file beside it, flush it to disk, rename it over
// the old one, flush the folder. Creates missing folders (0700). A file replaced keeps its
// permissions (and its owner, where this process may set it). Throws FileError.
// A `path` that is a link (or a chain of links) is saved through: the file at the end of the
// chain is replaced, the temporary beside it, and the link stays. A link is never replaced by
// a file: a chain that ends at nothing gets its file made where it points (no folder is made
// there); one that ends at what is not a regular file, or loops, throws and is left alone.
// Where no temporary can be made beside an existing file (its folder is not writable, the
// file is), the file is rewritten in place and flushed instead, and the log says so: not
// atomic, but no save is lost.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// Removes temporary files that an interrupted writeFileAtomically left beside `path` (beside
// the file it links to, as the save would have written); one that another writer (another
// process too) is still writing is left alone.
void removeStaleAtomicWriteTemporaries(const std::filesystem::path& path);

} // namespace quillora
