/*
 * Opens an EPUB as a ZIP archive and hands out its entries in memory, under caps on entry count,
 * entry size and total size. The constructor checks the declared figures and indexes the entries
 * that may be read by name; read then looks names up in that index only. Because declared sizes
 * need not be true, read also counts the bytes it really inflates, in a total shared by all reads
 * of one archive object.
 */
#include "core/Reader/EPUBArchive.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Reader/DocumentImportError.hpp"

#include <sys/stat.h>
#include <zip.h>

namespace quillora {
namespace {

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifts to 0xA1FF,
    // whose type bits 0xA000 mean a symbolic link. Other systems use those bits differently, hence
    // the first test.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

} // namespace

bool EPUBArchive::isSafeName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':') return false; // "C:..."
    std::size_t start = 0;
    while (true) {
        const auto slash = name.find('/', start);
        // Compares one whole path component, so "a/../b" is refused while "a..b/c" passes.
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start,
                         "..") == 0)
            return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

EPUBArchive::EPUBArchive(const std::filesystem::path& file, Limits limits) : limits_(limits) {
    int error = 0;
    archive_ = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (!archive_) throw DocumentImportError::epubUnpackFailed();
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0) {
        // A destructor does not run for an object whose constructor throws, so each refusal here
        // discards the archive itself first.
        zip_discard(archive_);
        throw DocumentImportError::epubUnpackFailed();
    }
    if (static_cast<std::uint64_t>(count) > limits_.maxEntries) {
        zip_discard(archive_);
        throw DocumentImportError::archiveTooLarge();
    }
    std::uint64_t declared = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
        // An entry without a recorded size counts as 0 here and is bounded only while it is read.
        // Entries skipped further down still add their size to the total.
        const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        declared += size;
        if (declared > limits_.maxTotalBytes) {
            zip_discard(archive_);
            throw DocumentImportError::archiveTooLarge();
        }
        const std::string name = stat.name;
        // Folders, links and refused names are left out without an error; a later read of such a
        // name finds nothing, as for a missing file.
        if (!isSafeName(name) || name.back() == '/' || isSymbolicLink(archive_, i)) continue;
        entries_.emplace(name, std::make_pair(static_cast<std::uint64_t>(i), size));
    }
}

EPUBArchive::~EPUBArchive() {
    if (archive_) zip_discard(archive_);
}

std::optional<std::string> EPUBArchive::read(const std::string& name, std::stop_token stop) {
    throwIfCancelled(stop);
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    const auto [index, declaredSize] = it->second;
    // Refuses on the declared size alone, before any inflating is paid for.
    if (declaredSize > limits_.maxEntryBytes) throw DocumentImportError::archiveTooLarge();
    // An entry that is listed but cannot be opened or inflated (a damaged stream, a wrong
    // checksum, encryption) is a broken book, not a missing file.
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive_, index, 0));
    if (!entry) throw DocumentImportError::epubUnpackFailed();
    std::string bytes;
    char buffer[64 * 1024];
    while (true) {
        // Checked once per 64 KiB piece, so a large entry can be abandoned midway; the entry
        // closes itself when the exception leaves.
        throwIfCancelled(stop);
        const zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
        if (got < 0) throw DocumentImportError::epubUnpackFailed();
        if (got == 0) break;
        // Counted as inflated, whatever the archive declared.
        bytesRead_ += static_cast<std::uint64_t>(got);
        // Both caps are tested before the piece is appended. The total keeps growing across calls,
        // so reading one entry twice counts it twice.
        if (bytes.size() + static_cast<std::size_t>(got) > limits_.maxEntryBytes ||
            bytesRead_ > limits_.maxTotalBytes)
            throw DocumentImportError::archiveTooLarge();
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

} // namespace quillora
