// Bytes of any encoding decoded as an imported file and as a web page always give valid UTF-8;
// that text segmented gives segments within the reader's length (code aside), and cut at a
// limit taken from the first byte gives pieces within it that join back to the text.
#include "core/Base/UnicodeText.hpp"
#include "core/Reader/DocumentImporter.hpp"
#include "core/Reader/TextSegmentation.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora;
    if (size == 0) return 0;
    const std::size_t limit = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string document = DocumentImporter::decodeDocumentText(bytes);
    if (!unicode::isValidUTF8(document)) __builtin_trap();
    const std::string page = WebPageFetcher::decode(bytes, (data[0] & 0x80) ? "gbk" : "latin1");
    if (!unicode::isValidUTF8(page)) __builtin_trap();

    std::int64_t id = 0;
    for (const auto& segment : TextSegmentation::segments(document)) {
        if (segment.id != id++) __builtin_trap();
        if (!segment.kind.isCode() &&
            unicode::graphemeCount(segment.text) > TextSegmentation::maxSegmentLength)
            __builtin_trap();
    }
    std::string joined;
    for (const auto& piece : TextSegmentation::splitLongText(document, limit)) {
        if (unicode::graphemeCount(piece) > limit) __builtin_trap();
        joined += piece;
    }
    if (joined != document) __builtin_trap();
    return 0;
}
