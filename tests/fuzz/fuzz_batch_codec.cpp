// The numbered batch of an image translation: a reply of any bytes decoded for 1 to 64
// entries either gives exactly that many non-empty entries, each trimmed of blanks,
// or nothing; and the batch the program itself sends decodes back to the texts it was built
// from.
#include "core/Base/UnicodeText.hpp"
#include "core/ImageTranslation/BatchTranslationCodec.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Trimmed as the codec trims: blanks of every script, not line breaks.
bool trimmedAndFilled(const std::string& text) {
    return !text.empty() && quillora::unicode::trimmedHorizontally(text) == text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora;
    if (size == 0) return 0;
    const int count = 1 + data[0] % 64;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);

    if (const auto texts = BatchTranslationCodec::decode(reply, count)) {
        if (texts->size() != static_cast<std::size_t>(count)) __builtin_trap();
        for (const std::string& text : *texts) {
            if (!trimmedAndFilled(text)) __builtin_trap();
            // Entries are made of the reply's lines joined by one blank each; a byte that is
            // not UTF-8 comes back as U+FFFD (three bytes).
            if (text.size() > 3 * reply.size()) __builtin_trap();
        }
    }
    if (BatchTranslationCodec::decode(reply, 0) || BatchTranslationCodec::decode(reply, -1))
        __builtin_trap();

    // The reply's lines as the texts of a batch: what encode() makes of texts that are already
    // single trimmed lines of valid UTF-8 must decode back to exactly them.
    std::vector<std::string> texts;
    for (std::size_t start = 0; start <= reply.size();) {
        std::size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        std::string line(reply.substr(start, end - start));
        start = end + 1;
        // A text that begins with a combining mark would join the blank after its number.
        const bool standsAlone = quillora::unicode::graphemeCount(" " + line) ==
                                 quillora::unicode::graphemeCount(line) + 1;
        if (line.find('\r') == std::string::npos && quillora::unicode::isValidUTF8(line) &&
            trimmedAndFilled(line) && standsAlone)
            texts.push_back(std::move(line));
    }
    if (texts.empty() || texts.size() > 9999) return 0;
    const auto back = BatchTranslationCodec::decode(BatchTranslationCodec::encode(texts),
                                                    static_cast<int>(texts.size()));
    if (!back || *back != texts) __builtin_trap();
    return 0;
}
