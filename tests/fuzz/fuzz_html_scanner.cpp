// A web page or EPUB chapter of any bytes through the block scanner and the article extractor:
// blocks are never empty and hold valid UTF-8, white space outside code is collapsed, and every
// article segment other than code stays within the reader's segment length.
#include "core/Base/UnicodeText.hpp"
#include "core/Reader/HTMLBlockScanner.hpp"
#include "core/Reader/TextSegmentation.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora;
    // Pages and chapters reach the scanner decoded, so always as valid UTF-8.
    const std::string html =
        unicode::lossyUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto scanned = HTMLBlockScanner::scan(html);
    for (const auto& block : scanned.blocks) {
        if (block.text.empty()) __builtin_trap();
        if (!unicode::isValidUTF8(block.text)) __builtin_trap();
        if (!block.kind.isCode() && HTMLBlockScanner::collapseWhitespace(block.text) != block.text)
            __builtin_trap();
    }
    if (scanned.title && !unicode::isValidUTF8(*scanned.title)) __builtin_trap();
    if (const auto article = WebArticleExtractor::extract(html, std::nullopt)) {
        std::int64_t id = 0;
        for (const auto& segment : article->segments) {
            if (segment.id != id++) __builtin_trap();
            if (segment.kind.isCode()) continue;
            if (unicode::graphemeCount(segment.text) > TextSegmentation::maxSegmentLength)
                __builtin_trap();
        }
    }
    return 0;
}
