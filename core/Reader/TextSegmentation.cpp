/*
 * Cuts plain or lightly marked-up text into numbered reader segments. One pass over the lines
 * gathers paragraph, quote and code lines until something ends them, giving a list of blocks; a
 * second pass drops blank blocks, cuts long ones other than code at sentence ends and numbers the
 * results. Positions are UTF-8 byte offsets, but lines are classified by decoded scalars and
 * lengths counted in grapheme clusters, so a long-text cut does not fall inside a character. The
 * line helpers also serve the subtitle parser.
 */
#include "core/Reader/TextSegmentation.hpp"

#include "core/Base/GraphemeWalker.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/OCR/OCRSegmentation.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <utility>

namespace quillora::TextSegmentation {
namespace {

using Kind = ReaderSegment::Kind;

constexpr std::u32string_view bullets = U"-*+\u2022\u00B7";
constexpr std::u32string_view sentenceEnders = U"\u3002\uFF0E.!?\uFF01\uFF1F\u2026";
// The three white space characters must stay last: `trailingClosers` takes the first 11
// characters, which are the quotes and brackets.
constexpr std::u32string_view sentenceClosers =
    U"\"'\u201D\u2019\u300F\u300D\u3011\u300B\uFF09)] \t\n";
// Semicolons and colons are added to the sentence enders here: they can end a paragraph's line,
// but they are no place to cut a long text.
constexpr std::u32string_view terminalPunctuation =
    U"\u3002\uFF0E.!?\uFF01\uFF1F\u2026;\uFF1B:\uFF1A";
// The closers without the white space: what may follow a line's final punctuation.
constexpr std::u32string_view trailingClosers = sentenceClosers.substr(0, 11);
// How far back a hard cut looks for white space.
constexpr std::size_t hardCutLookBack = 200;

bool isIn(std::u32string_view set, char32_t c) {
    return set.find(c) != std::u32string_view::npos;
}

// Takes in no-break and ideographic spaces, but not line feeds.
bool isLineWhitespace(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isNumberCharacter(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpaceProperty(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Moves `i` past the scalar it reads; `i` must be below the text's size. Malformed bytes come back
// as U+FFFD and still move `i`, so the loops built on this make progress.
char32_t decodeAt(std::string_view text, std::size_t& i) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(s, pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The backward twin: moves `end` to the start of the scalar before it, and needs `end` above 0.
char32_t decodeBefore(std::string_view text, std::size_t& end) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto pos = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(s, 0, pos, c);
    end = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The one scalar a character consists of; absent for a cluster of several scalars.
std::optional<char32_t> soleScalar(std::string_view character) {
    if (character.empty()) return std::nullopt;
    std::size_t i = 0;
    const char32_t c = decodeAt(character, i);
    // Bytes left over mean a cluster of several scalars: a full stop carrying a combining accent
    // is not a sentence ender.
    if (i != character.size()) return std::nullopt;
    return c;
}

bool isCJKCharacter(std::string_view character) {
    return OCRSegmentation::containsCJK(character);
}

// The first and last user-perceived characters, found without walking the whole text (a
// cluster is far shorter than the window).
constexpr std::size_t clusterWindow = 64;

std::string firstCharacter(std::string_view text) {
    std::size_t end = std::min(text.size(), clusterWindow);
    // Bytes of the form 10xxxxxx continue a scalar, so the window grows until it ends between two.
    // A scalar in bytes 63 to 65 moves `end` from 64 to 66.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    auto clusters = unicode::graphemes(text.substr(0, end));
    return clusters.empty() ? std::string() : clusters.front();
}

std::string lastCharacter(std::string_view text) {
    std::size_t start = text.size() > clusterWindow ? text.size() - clusterWindow : 0;
    // Backs up to the start of a scalar. The window may still open in the middle of a cluster,
    // which does no harm as only the last cluster is used.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    auto clusters = unicode::graphemes(text.substr(start));
    return clusters.empty() ? std::string() : clusters.back();
}

std::string trimmedBy(std::string_view text, bool (*isTrimmed)(char32_t)) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isTrimmed(decodeAt(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    // Stopping at `begin` makes a text that is trimmed away entirely come out empty, with no
    // underflow in the length below.
    while (end > begin) {
        std::size_t previous = end;
        if (!isTrimmed(decodeBefore(text, previous))) break;
        end = previous;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string normalisedLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

bool isSentenceEnder(std::string_view character) {
    auto c = soleScalar(character);
    return c && isIn(sentenceEnders, *c);
}

bool isSentenceCloser(std::string_view character) {
    auto c = soleScalar(character);
    return c && isIn(sentenceClosers, *c);
}

// Whether a character counts as white space for a hard cut: by its first scalar.
bool isCutWhitespace(std::string_view character) {
    std::size_t i = 0;
    return !character.empty() && isWhiteSpaceProperty(decodeAt(character, i));
}

// A stretch of the document before long texts are cut; one block can give several segments.
struct Block {
    Kind kind;
    std::string text;
};

std::string joinedWithLineFeeds(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// Only the beginning is tested, so a fence line may carry a language name after the backticks.
bool startsWithFence(std::string_view trimmed) {
    return trimmed.starts_with("```");
}

} // namespace

std::string trimmedLineWhitespace(std::string_view text) {
    return trimmedBy(text, &isLineWhitespace);
}

// "## Title" gives 2; "#tag", a bare "##" and seven marks give nothing.
std::optional<int> headingLevel(std::string_view line) {
    std::size_t marks = 0;
    while (marks < line.size() && line[marks] == '#')
        ++marks;
    if (marks < 1 || marks > 6 || marks >= line.size() || line[marks] != ' ') return std::nullopt;
    return static_cast<int>(marks);
}

bool isListItem(std::string_view line) {
    if (line.empty()) return false;
    std::size_t i = 0;
    const char32_t first = decodeAt(line, i);
    if (isIn(bullets, first)) return i < line.size() && line[i] == ' ';

    i = 0;
    std::size_t run = 0;
    std::size_t afterRun = 0;
    while (i < line.size()) {
        std::size_t next = i;
        if (!isNumberCharacter(decodeAt(line, next))) break;
        ++run;
        i = next;
        afterRun = next;
    }
    // One to three number characters make a list number, so "12. x" is an item and a line that
    // begins "2024. " is not.
    if (run == 0 || run > 3 || afterRun >= line.size()) return false;
    std::size_t next = afterRun;
    const char32_t terminator = decodeAt(line, next);
    // The space is required so that "1.5 metres" is not taken for an item; the ideographic comma
    // and full-width bracket below need none.
    if (terminator == U'.' || terminator == U')') return next < line.size() && line[next] == ' ';
    return terminator == U'\u3001' || terminator == U'\uFF09';
}

std::string joinHardWrapped(const std::vector<std::string>& lines) {
    std::string result;
    for (const std::string& line : lines) {
        if (result.empty()) {
            result = line;
            continue;
        }
        // A CJK character on either side of the break means no space, since such text is written
        // without spaces; "hard" and "wrap" become "hard wrap". Only a short window at each edge
        // is examined, so the growing result is not rescanned for each line.
        const bool cjkNeighbour = isCJKCharacter(lastCharacter(result)) ||
                                  (!line.empty() && isCJKCharacter(firstCharacter(line)));
        if (!cjkNeighbour) result += ' ';
        result += line;
    }
    return result;
}

// Steps back over closing quotes and brackets to the character that decides: a line ending in
// `no."` counts because of its full stop. A text made only of closers does not.
bool endsWithTerminalPunctuation(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const char32_t c = decodeBefore(text, end);
        if (isIn(trailingClosers, c)) continue;
        return isIn(terminalPunctuation, c);
    }
    return false;
}

std::vector<std::string> splitLongText(std::string_view text, std::size_t limit) {
    // With a limit of 0 each cut would take zero characters, giving empty pieces while the current
    // one kept growing.
    if (limit == 0) limit = 1;
    // One walk over the characters that keeps only the boundaries of the piece being packed
    // (at most limit + 1 of them), so the memory it takes is the text's size and the pieces',
    // never a string per character.
    std::vector<std::string> pieces;
    std::vector<std::size_t> bounds; // start of each character of the piece, then its end
    std::size_t pieceBegin = 0;
    // Where the sentence being read began, as a character index into the piece (0 when it
    // began in an earlier piece).
    std::size_t sentenceStart = 0;
    bool absorbing = false; // after a sentence ender, taking its closers
    bool split = false;

    // Sends out the first `characters` characters and makes the cut the new index 0. `bounds`
    // holds byte offsets into the whole text, so its values stay valid, but `sentenceStart` is an
    // index and must drop by the same count.
    const auto emit = [&](std::size_t characters) {
        const std::size_t cutAt = bounds[characters];
        pieces.emplace_back(text.substr(pieceBegin, cutAt - pieceBegin));
        pieceBegin = cutAt;
        bounds.erase(bounds.begin(), bounds.begin() + static_cast<std::ptrdiff_t>(characters));
        sentenceStart = sentenceStart > characters ? sentenceStart - characters : 0;
        split = true;
    };
    // The nearest white space among the 200 characters before the limit, else the limit.
    const auto hardCut = [&]() -> std::size_t {
        // The white space stays at the end of the piece: with a limit of 10 and a space at index
        // 7, `back` reaches 3 and the cut is 8. The test against `limit` keeps the position above
        // 0.
        for (std::size_t back = 1; back <= hardCutLookBack && back < limit; ++back) {
            const std::size_t position = limit - back;
            if (isCutWhitespace(
                    text.substr(bounds[position], bounds[position + 1] - bounds[position])))
                return position + 1;
        }
        return limit;
    };

    unicode::GraphemeWalker walker(text);
    // With the opening boundary in place, character k spans bounds[k] to bounds[k + 1], and the
    // piece's length is the size less one.
    bounds.push_back(0);
    for (std::size_t end = walker.next(); end != unicode::GraphemeWalker::npos;
         end = walker.next()) {
        const std::size_t begin = bounds.back();
        const std::string_view character = text.substr(begin, end - begin);
        // Must come before the new boundary is added, while the size less one is still this
        // character's own index. With a limit of 10, "One. Two. Six" sets `sentenceStart` to 5 at
        // "T" and 10 at "S"; "S" is the eleventh character, so "One. Two. " goes out and "Six"
        // remains.
        if (absorbing && !isSentenceCloser(character)) {
            absorbing = false;
            sentenceStart = bounds.size() - 1;
        }
        bounds.push_back(end);
        if (isSentenceEnder(character)) absorbing = true;
        const std::size_t length = bounds.size() - 1;
        // The length is checked after each character, so it exceeds the limit by one at most, and
        // a single cut brings it back within bounds.
        if (length <= limit) continue;
        // The piece has grown past the limit: the sentences before this one go out whole;
        // a sentence longer than the limit by itself is cut.
        if (sentenceStart > 0)
            emit(sentenceStart);
        else
            emit(hardCut());
    }
    if (!split) return {std::string(text)};
    // The pieces follow each other without gaps, so joined together they give back the text.
    if (bounds.size() > 1) pieces.emplace_back(text.substr(pieceBegin));
    return pieces;
}

std::vector<ReaderSegment> segments(std::string_view input) {
    const std::string normalised = normalisedLineEnds(input);
    const std::string text = unicode::trimmed(normalised);
    if (text.empty()) return {};
    const std::vector<std::string> lines = splitLines(text);

    // Decides how paragraphs end. If there is a blank line anywhere, line breaks inside a
    // paragraph count as wrapping; if there is none, a line that ends in terminal punctuation also
    // closes its paragraph, so "One.\nTwo." gives two.
    bool hasBlankLine = false;
    for (const std::string& line : lines)
        hasBlankLine = hasBlankLine || trimmedLineWhitespace(line).empty();

    std::vector<Block> blocks;
    std::vector<std::string> paragraphLines;
    std::vector<std::string> quoteLines;
    std::vector<std::string> codeLines;
    bool inFence = false;

    const auto flushParagraph = [&] {
        if (paragraphLines.empty()) return;
        blocks.push_back({Kind::paragraph(), joinHardWrapped(paragraphLines)});
        paragraphLines.clear();
    };
    const auto flushQuote = [&] {
        if (quoteLines.empty()) return;
        blocks.push_back({Kind::quote(), joinHardWrapped(quoteLines)});
        quoteLines.clear();
    };
    // Pending lines must go out before a block of another type is added, or the blocks would leave
    // reading order. A quote line flushes the paragraph and a paragraph line flushes the quote, so
    // at most one of the two lists holds anything.
    const auto flushAll = [&] {
        flushParagraph();
        flushQuote();
    };

    for (const std::string& line : lines) {
        const std::string t = trimmedLineWhitespace(line);
        // Tested before everything else, so that "#", ">" or "-" at the start of a code line is
        // not read as markup.
        if (inFence) {
            if (startsWithFence(t)) {
                blocks.push_back({Kind::code(), joinedWithLineFeeds(codeLines)});
                codeLines.clear();
                inFence = false;
            } else {
                // The untrimmed line is kept, because indentation matters in code.
                codeLines.push_back(line);
            }
            continue;
        }
        if (startsWithFence(t)) {
            flushAll();
            inFence = true;
        } else if (t.empty()) {
            flushAll();
        } else if (auto level = headingLevel(t)) {
            flushAll();
            // `headingLevel` has made sure that a space follows the marks, so the search finds a
            // position.
            std::size_t marks = t.find_first_not_of('#');
            blocks.push_back({Kind::heading(*level), trimmedLineWhitespace(t.substr(marks))});
        } else if (t.front() == '>') {
            flushParagraph();
            const auto rest = t.find_first_not_of('>');
            // Adjacent marks are removed together, so ">> text" becomes "text" and nested quotes
            // share one block.
            quoteLines.push_back(rest == std::string::npos ? std::string()
                                                           : trimmedLineWhitespace(t.substr(rest)));
        } else {
            flushQuote();
            if (isListItem(t)) {
                flushParagraph();
                // The item keeps its bullet or number. A wrapped line after it starts a paragraph
                // of its own.
                blocks.push_back({Kind::listItem(), t});
            } else {
                if (!hasBlankLine && !paragraphLines.empty() &&
                    endsWithTerminalPunctuation(paragraphLines.back()))
                    flushParagraph();
                paragraphLines.push_back(t);
            }
        }
    }
    // A fence still open at the end of the text keeps its lines as code.
    if (inFence && !codeLines.empty())
        blocks.push_back({Kind::code(), joinedWithLineFeeds(codeLines)});
    flushParagraph();
    flushQuote();

    std::vector<ReaderSegment> out;
    for (Block& block : blocks) {
        // Blank blocks, such as an empty fence, are dropped before numbering, so ids stay equal to
        // positions.
        if (unicode::isBlank(block.text)) continue;
        // Code goes out whole, whatever its length.
        if (block.kind.isCode()) {
            out.push_back(
                {static_cast<std::int64_t>(out.size()), block.kind, std::move(block.text)});
            continue;
        }
        // Each piece keeps its block's kind, so an overlong heading gives several heading
        // segments.
        for (std::string& piece : splitLongText(block.text, maxSegmentLength))
            out.push_back({static_cast<std::int64_t>(out.size()), block.kind, std::move(piece)});
    }
    return out;
}

} // namespace quillora::TextSegmentation
