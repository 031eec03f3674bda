#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

typedef struct zip zip_t;

namespace quillora {

// An EPUB file read entry by entry straight from the ZIP archive, so that nothing of a book is
// ever written to disk. Only plain files with safe names can be read: an entry that is
// absolute, climbs with "..", holds a backslash or is a symbolic link is never read. The number
// of entries and the bytes unpacked are capped, by the sizes the archive declares and by the
// bytes actually inflated, so a ZIP bomb stops at the cap. Not thread-safe: one import at a time.
class EPUBArchive {
public:
    struct Limits {
        std::size_t maxEntries = 10'000;
        // The sum over all entries, as declared and as read.
        std::uint64_t maxTotalBytes = 512ull * 1024 * 1024;
        std::uint64_t maxEntryBytes = 64ull * 1024 * 1024;
    };

    // Throws DocumentImportError: epubUnpackFailed when the file is no readable ZIP archive,
    // archiveTooLarge beyond the limits.
    explicit EPUBArchive(const std::filesystem::path& file, Limits limits);
    EPUBArchive(const std::filesystem::path& file) : EPUBArchive(file, Limits{}) {}
    ~EPUBArchive();
    EPUBArchive(const EPUBArchive&) = delete;
    EPUBArchive& operator=(const EPUBArchive&) = delete;

    // The bytes of the entry with exactly this name; nothing for a missing or refused entry.
    // Throws DocumentImportError epubUnpackFailed for an entry that does not inflate,
    // archiveTooLarge once the bytes read pass a cap, and CancellationError when `stop` is
    // requested.
    std::optional<std::string> read(const std::string& name, std::stop_token stop = {});

    // Whether an entry name may be read at all (no absolute path, "..", backslash or NUL).
    static bool isSafeName(const std::string& name);

private:
    zip_t* archive_ = nullptr;
    Limits limits_;
    // Safe plain-file entries: name to index and declared size.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> entries_;
    std::uint64_t bytesRead_ = 0;
};

} // namespace quillora
