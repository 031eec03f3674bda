#pragma once

#include "core/Errors/DomainError.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace quillora {

// A file could not be written or read. The message names the problem, not the path's content.
class FileError : public DomainError {
public:
    static constexpr const char* domainName = "Quillora.File";
    FileError(std::string message, int errnoValue)
        : DomainError(domainName, errnoValue, std::move(message)) {}
};

// The system calls a save writes and reserves space with; empty ones are the system's own.
// Tests put a disk that fills up in their place.
struct FileWriteCalls {
    // As pwrite(2): the bytes written, or -1 with errno set.
    std::function<ssize_t(int fd, const void* data, std::size_t size, off_t offset)> pwrite;
    // As fallocate(2): 0, or -1 with errno set.
    std::function<int(int fd, int mode, off_t offset, off_t length)> fallocate;
};

struct AtomicWriteOptions {
    // Those of a new file; a file that is there keeps its own.
    std::filesystem::perms permissions =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // Called after the new content is complete on disk and before it replaces the old file.
    // Tests use it to kill the writer at the worst moment.
    std::function<void()> beforeRename;
    FileWriteCalls calls;
};

// Where a name's chain of links ends, found without opening anything.
struct LinkEnd {
    enum class Kind {
        missing,      // nothing there (a link whose target is gone for a moment)
        regular,      // a regular file
        other,        // a folder, a device, a pipe, a socket
        unresolvable, // a loop, a chain too long, a link that cannot be read
    };
    std::filesystem::path path; // the name itself when it is no link
    bool throughLink = false;
    Kind kind = Kind::missing;
};
LinkEnd followLinks(const std::filesystem::path& path);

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
// atomic, but no save is lost. The room for the new bytes is reserved before the first old byte
// is overwritten, and old bytes that were overwritten are put back when the rest cannot be
// written, so a full disk leaves the old file whole.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// Removes temporary files that an interrupted writeFileAtomically left beside `path` (beside
// the file it links to, as the save would have written); one that another writer (another
// process too) is still writing is left alone.
void removeStaleAtomicWriteTemporaries(const std::filesystem::path& path);

} // namespace quillora
