/*
 * Trims, splits, decodes and converts UTF-8 text, working on byte offsets where it can and going
 * through a UTF-16 copy for normalisation and case mapping. The grapheme functions pull their
 * boundaries one by one from a GraphemeWalker, which borrows a break iterator kept per thread and
 * marks it busy in a thread-local flag. A walker must therefore be destroyed on the thread that
 * made it, and its text must outlive it. Malformed bytes never match as white space and decode to
 * U+FFFD.
 */
#include "core/Base/UnicodeText.hpp"
#include "core/Base/GraphemeWalker.hpp"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quillora::unicode {
namespace {

// Calls f(codepoint, startByte, endByte) for every scalar value of the text.
template <class F> void forEachCodepoint(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past at least one byte even on malformed input, where it sets c
        // negative, so the loop ends and start..i covers exactly the bytes replaced.
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        if (!f(static_cast<char32_t>(c), start, i)) return;
    }
}

icu::UnicodeString toICU(std::string_view text) {
    // The length is passed because a string_view need not end in a NUL. Malformed sequences become
    // U+FFFD here, so the ICU-based functions below inherit that.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Break iterators are costly to create and not thread-safe: one per thread.
icu::BreakIterator* characterIterator() {
    // Runs once per thread; a failed creation leaves null for the thread's whole life and is not
    // tried again.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) b.reset();
        return b;
    }();
    return it.get();
}

// Grapheme boundaries as byte offsets into the UTF-8 text (always starts with 0 and ends with
// the text's size). For the short texts `graphemes` is meant for.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    // "ab" gives 0, 1, 2 and empty text just 0, so there is one more bound than there are
    // clusters.
    std::vector<std::size_t> bounds{0};
    GraphemeWalker walker(text);
    for (std::size_t end = walker.next(); end != GraphemeWalker::npos; end = walker.next())
        bounds.push_back(end);
    return bounds;
}

} // namespace

// The walker reads the UTF-8 text in place (no UTF-16 copy) through the thread's iterator, or a
// clone of it while another walker of the same thread holds that one.
struct GraphemeWalker::State {
    std::string_view text;
    // Byte offset of the last boundary handed out; reaching the text's size ends the walk.
    std::size_t at = 0;
    UText* ut = nullptr;
    icu::BreakIterator* it = nullptr;
    std::unique_ptr<icu::BreakIterator> own;
    // True just for the walker that set the thread's busy flag, and so the one that must clear it.
    bool borrowed = false;
};

namespace {
thread_local bool characterIteratorBusy = false;
} // namespace

GraphemeWalker::GraphemeWalker(std::string_view text) : state_(new State) {
    state_->text = text;
    if (text.empty()) return;
    icu::BreakIterator* shared = characterIterator();
    // Each early return leaves `it` null, which switches next() to stepping by code points.
    if (!shared) return;
    UErrorCode status = U_ZERO_ERROR;
    state_->ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        if (state_->ut) utext_close(state_->ut);
        state_->ut = nullptr;
        return;
    }
    if (!characterIteratorBusy) {
        characterIteratorBusy = true;
        state_->borrowed = true;
        state_->it = shared;
    } else {
        // Sharing the iterator here would replace the text and position of the walker still in
        // progress.
        state_->own.reset(shared->clone());
        state_->it = state_->own.get();
    }
    if (!state_->it) return;
    state_->it->setText(state_->ut, status);
    // `borrowed` stays set, so the destructor still releases the busy flag although `it` is null.
    if (U_FAILURE(status)) state_->it = nullptr;
}

GraphemeWalker::~GraphemeWalker() {
    if (state_->it) state_->it->setText(icu::UnicodeString()); // detach before the text goes
    // A walker using a clone must not clear the flag, or a third one could take the iterator from
    // the first.
    if (state_->borrowed) characterIteratorBusy = false;
    if (state_->ut) utext_close(state_->ut);
    delete state_;
}

std::size_t GraphemeWalker::next() {
    State& s = *state_;
    if (s.at >= s.text.size()) return npos;
    if (s.it) {
        const int32_t p = s.it->next();
        // Over a UTF-8 UText the iterator counts in bytes, so p is usable as an offset without
        // conversion.
        s.at = p == icu::BreakIterator::DONE ? s.text.size() : static_cast<std::size_t>(p);
        return s.at;
    }
    // Without ICU data fall back to code points, which is still never wrong about bytes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.text.data());
    auto i = static_cast<int64_t>(s.at);
    UChar32 c;
    // Here "e" plus U+0301 ends at 1 and then at 3, two steps where the iterator would make one.
    U8_NEXT(bytes, i, static_cast<int64_t>(s.text.size()), c);
    (void)c;
    s.at = static_cast<std::size_t>(i);
    return s.at;
}

bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespaceOrNewline(char32_t c) {
    // Tab and U+0085 are control characters by general category, so the category test below would
    // miss them.
    if (c == 0x09 || isNewline(c)) return true;
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view text) {
    // `first` equal to the size means nothing kept yet, since a real start is smaller. For " a b "
    // first becomes 1 and last 4, giving "a b".
    std::size_t first = text.size(), last = 0;
    forEachCodepoint(text, [&](char32_t c, int32_t start, int32_t end) {
        if (!isWhitespaceOrNewline(c)) {
            if (first == text.size()) first = static_cast<std::size_t>(start);
            last = static_cast<std::size_t>(end);
        }
        return true;
    });
    if (first == text.size()) return {};
    return std::string(text.substr(first, last - first));
}

std::string_view trimmedHorizontally(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    const auto horizontal = [](UChar32 c) {
        // Malformed bytes decode as negative and stop the trimming, so they stay in the result.
        return c >= 0 && isWhitespaceOrNewline(static_cast<char32_t>(c)) &&
               !isNewline(static_cast<char32_t>(c));
    };
    const auto breakProperty = [](UChar32 c) {
        return c < 0 ? U_GCB_OTHER
                     : static_cast<UGraphemeClusterBreak>(
                           u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK));
    };
    // A space is a character of its own unless marks join it (no break before Extend, ZWJ or
    // SpacingMark) or it follows a Prepend character (no break after one).
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!horizontal(c)) break;
        if (next < length) {
            int32_t after = next;
            UChar32 following;
            U8_NEXT(s, after, length, following);
            const auto property = breakProperty(following);
            // With two spaces before U+0301, the first is dropped and the second, which carries
            // the mark, stops the loop at begin = 1.
            if (property == U_GCB_EXTEND || property == U_GCB_ZWJ || property == U_GCB_SPACING_MARK)
                break;
        }
        begin = next;
    }
    int32_t end = length;
    // Text of spaces alone has begin == length by now, so this loop is skipped and the view is
    // empty. "a\n  " loses its two spaces and stops at the line break.
    while (end > begin) {
        int32_t start = end;
        UChar32 c;
        U8_PREV(s, begin, start, c);
        if (!horizontal(c)) break;
        if (start > begin) {
            int32_t before = start;
            UChar32 preceding;
            U8_PREV(s, begin, before, preceding);
            // After a Prepend character and two spaces, the last space goes and the one next to
            // the Prepend stays.
            if (breakProperty(preceding) == U_GCB_PREPEND) break;
        }
        end = start;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool isBlank(std::string_view text) {
    bool blank = true;
    forEachCodepoint(text, [&](char32_t c, int32_t, int32_t) {
        blank = isWhitespaceOrNewline(c);
        // Returning false ends the walk at the first visible character; empty text never gets here
        // and stays blank.
        return blank;
    });
    return blank;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    GraphemeWalker walker(text);
    while (walker.next() != GraphemeWalker::npos)
        ++count;
    return count;
}

std::vector<std::string> graphemes(std::string_view text) {
    auto bounds = graphemeBoundaries(text);
    std::vector<std::string> out;
    // The bounds hold at least the leading 0, so the subtraction cannot wrap.
    out.reserve(bounds.size() - 1);
    for (std::size_t i = 1; i < bounds.size(); ++i)
        out.emplace_back(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
    return out;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    GraphemeWalker walker(text);
    std::size_t end = 0;
    // Stops after `count` clusters, so a short prefix of a long text stays cheap. A count of 0
    // gives an empty string.
    for (std::size_t taken = 0; taken < count; ++taken) {
        const std::size_t next = walker.next();
        if (next == GraphemeWalker::npos) break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

std::u32string codepoints(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so this reserve is an upper bound.
    out.reserve(text.size());
    forEachCodepoint(text, [&](char32_t c, int32_t, int32_t) {
        out.push_back(c);
        return true;
    });
    return out;
}

std::string fromCodepoints(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output
        // valid.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        uint8_t buf[4];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
        (void)error; // cannot happen: c is a valid scalar value and buf holds four bytes
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    // On an ICU failure the text comes back uncomposed but still as valid UTF-8.
    if (U_FAILURE(status)) return lossyUTF8(text);
    icu::UnicodeString out = n->normalize(toICU(text), status);
    if (U_FAILURE(status)) return lossyUTF8(text);
    return toUTF8(out);
}

std::string caseFolded(std::string_view text) {
    icu::UnicodeString s = toICU(text);
    // Folding can change the length ("ß" becomes "ss"), so offsets into the input do not fit the
    // result.
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return toUTF8(s);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString s = toICU(text);
    // The root locale keeps "I" lowering to "i" even on a Turkish system.
    s.toLower(icu::Locale::getRoot());
    return toUTF8(s);
}

bool isValidUTF8(std::string_view bytes) {
    bool valid = true;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length && valid;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        valid = c >= 0;
    }
    return valid;
}

std::string lossyUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    // The bytes FF 41 decode to U+FFFD and "A", and are written back as EF BF BD 41.
    return fromCodepoints(codepoints(bytes));
}

} // namespace quillora::unicode
