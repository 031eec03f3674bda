#include "core/Base/OutsideText.hpp"

#include "core/Base/UnicodeText.hpp"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace quillora::unicode {
namespace {

// Break iterators are costly to create and not thread-safe: one per thread.
icu::BreakIterator* clusterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) b.reset();
        return b;
    }();
    return it.get();
}

// Calls f(startByte, endByte) for every grapheme cluster of the text, in order, without
// keeping them; without ICU data, for every code point.
template <class F> void forEachCluster(std::string_view text, F&& f) {
    if (text.empty()) return;
    icu::BreakIterator* it = clusterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::size_t previous = 0;
    if (!it || U_FAILURE(status)) {
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            U8_FWD_1(s, i, length);
            f(previous, static_cast<std::size_t>(i));
            previous = static_cast<std::size_t>(i);
        }
        if (ut) utext_close(ut);
        return;
    }
    it->setText(ut, status);
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
        f(previous, static_cast<std::size_t>(p));
        previous = static_cast<std::size_t>(p);
    }
    // Detach the iterator from the text before the text goes away.
    it->setText(icu::UnicodeString());
    utext_close(ut);
    if (previous != text.size()) f(previous, text.size());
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
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
        if (!control) {
            out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\x";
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
        for (std::size_t n = 0; n < maxCodepoints && i < length; ++n)
            U8_FWD_1(s, i, length);
        if (i == length) return;
        if (!cut) out.reserve(text.size());
        cut = true;
        out.append(text.substr(kept, static_cast<std::size_t>(i) - kept));
        out += "\u200B";
        kept = end;
    });
    if (!cut) return std::string(text);
    out.append(text.substr(kept));
    return out;
}

} // namespace quillora::unicode
