#pragma once

#include "core/Reader/ReaderSegment.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// An EPUB book to reader segments: the container file leads to the package document, whose
// title, manifest and spine give the chapters in reading order; each XHTML chapter is decoded
// and scanned for its blocks. Knows nothing of archives: files are read through the given
// function, by paths relative to the book's root. Every failure gives no result.
namespace EPUBDocument {

struct Parsed {
    std::optional<std::string> title;
    // Numbered 0, 1, 2, ... over the whole book.
    std::vector<ReaderSegment> segments;
};

// A root-relative path in, the file's bytes out, or nothing.
using ReadFile = std::function<std::optional<std::string>(const std::string& path)>;

// Nothing when the container or package document is missing or malformed, or the spine's
// chapters hold fewer than 40 characters of prose. A chapter the spine lists again adds its
// segments again, but its file is read once. Throws DocumentImportError textTooLong once the
// segments' text passes `maxTextBytes`; what `readFile` throws passes through.
std::optional<Parsed> parse(const ReadFile& readFile,
                            std::size_t maxTextBytes = WebPageFetcher::maxPageBytes);

// The root-relative path of an item reference against the package folder ("" at the root):
// percent-decoded, "." and empty pieces dropped, ".." climbing one folder; nothing when it
// climbs above the root or leaves nothing.
std::optional<std::string> resolve(std::string_view href, std::string_view baseFolder);

} // namespace EPUBDocument
} // namespace quillora
