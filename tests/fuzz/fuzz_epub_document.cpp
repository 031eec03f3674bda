// An EPUB of any bytes. With the first byte even the rest is the book's ZIP archive, given as an
// in-memory file and read entry by entry as an import reads it; with it odd the rest is the
// book's files themselves, separated by NUL bytes: the container, the package document (read at
// whatever path the container names) and the chapters, read by any other path in turn. Either
// way the book parses or fails with an import error, within the text limit given, and its
// segments are numbered 0, 1, 2, ...
#include "FuzzFile.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "core/Reader/EPUBArchive.hpp"
#include "core/Reader/EPUBDocument.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t maxTextBytes = 256 * 1024;

void check(const std::optional<quillora::EPUBDocument::Parsed>& parsed) {
    if (!parsed) return;
    std::int64_t id = 0;
    std::size_t bytes = 0;
    for (const auto& segment : parsed->segments) {
        if (segment.id != id++) __builtin_trap();
        bytes += segment.text.size();
    }
    if (bytes > maxTextBytes) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora;
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if ((data[0] & 1) == 0) {
            const fuzz::MemoryFile file(bytes);
            EPUBArchive::Limits limits;
            limits.maxTotalBytes = 4 * 1024 * 1024;
            limits.maxEntryBytes = 1024 * 1024;
            EPUBArchive archive(file.path(), limits);
            check(EPUBDocument::parse([&](const std::string& path) { return archive.read(path); },
                                      maxTextBytes));
            return 0;
        }
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const std::size_t end = bytes.find('\0', start);
            parts.emplace_back(
                bytes.substr(start, end == std::string_view::npos ? end : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        std::size_t nextChapter = 2;
        bool packageRead = false;
        check(EPUBDocument::parse(
            [&](const std::string& path) -> std::optional<std::string> {
                if (path == "META-INF/container.xml") return parts[0];
                if (!packageRead) {
                    packageRead = true;
                    if (parts.size() > 1) return parts[1];
                    return std::nullopt;
                }
                if (nextChapter < parts.size()) return parts[nextChapter++];
                return std::nullopt;
            },
            maxTextBytes));
    } catch (const DocumentImportError&) {
    }
    return 0;
}
