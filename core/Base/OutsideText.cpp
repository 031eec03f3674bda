/*
 * Rewrites text in two independent ways: terminalSafe() spells control characters out as visible
 * escapes, and boundedClusters() shortens overlong grapheme clusters. Both go through the text
 * once by byte offset and copy whole code points.
 */
#include "core/Base/OutsideText.hpp"

#include "core/Base/GraphemeWalker.hpp"
#include "core/Base/UnicodeText.hpp"

#include <unicode/utf8.h>

namespace quillora::unicode {
namespace {

// Calls f(startByte, endByte) for every grapheme cluster of the text, in order, without
// keeping them.
template <class F> void forEachCluster(std::string_view text, F&& f) {
    GraphemeWalker walker(text);
    std::size_t previous = 0;
    for (std::size_t end = walker.next(); end != GraphemeWalker::npos; end = walker.next()) {
        f(previous, end);
        previous = end;
    }
}

} // namespace

std::string terminalSafe(std::string_view bytes) {
    const std::string text = lossyUTF8(bytes);
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Tested on decoded code points, since bytes 0x80 to 0x9F also occur inside ordinary
        // characters: U+00DF is C3 9F. U8_NEXT gives a negative value for ill-formed input, which
        // would count as control here, so the lossy conversion must come first.
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
        if (!control) {
            out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\x";
        // Two digits are enough, as nothing above 0x9F gets here: 0x1B gives "1" and "b".
        out += hex[(c >> 4) & 0xF];
        out += hex[c & 0xF];
    }
    return out;
}

std::string boundedClusters(std::string_view text, std::size_t maxCodepoints) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    bool cut = false;
    std::size_t kept = 0; // bytes of `text` before this are already in `out`
    forEachCluster(text, [&](std::size_t start, std::size_t end) {
        // A code point takes at least one byte: a short cluster cannot be too long.
        if (end - start <= maxCodepoints) return;
        auto i = static_cast<int32_t>(start);
        const auto length = static_cast<int32_t>(end);
        // With a limit of 2, "e" and three two-byte accents fill 7 bytes; two steps bring i to 3,
        // so the letter and one accent stay.
        for (std::size_t n = 0; n < maxCodepoints && i < length; ++n)
            U8_FWD_1(s, i, length);
        // Many bytes but few code points: the whole cluster fits.
        if (i == length) return;
        if (!cut) out.reserve(text.size());
        cut = true;
        // Also copies the uncut clusters passed since the previous cut.
        out.append(text.substr(kept, static_cast<std::size_t>(i) - kept));
        out += "\u200B";
        kept = end;
    });
    if (!cut) return std::string(text);
    out.append(text.substr(kept));
    return out;
}

} // namespace quillora::unicode
