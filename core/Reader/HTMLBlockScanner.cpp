/*
 * Reads HTML in one forward pass, without building a tree, into a flat list of text blocks, and
 * picks a web page's article from such a list. Tags push and pop a stack of open elements, and
 * depth counters kept in step with it decide whether text goes to the title, to the current block
 * or nowhere. A block is emitted when its outermost block element closes, so nested ones merge
 * into it under the outer kind. Article extraction then filters the blocks by semantic region,
 * link share and length.
 */
#include "core/Reader/HTMLBlockScanner.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Reader/TextSegmentation.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quillora {
namespace {

using Kind = ReaderSegment::Kind;
using Set = std::unordered_set<std::string_view>;

// Text inside these is dropped at any depth, even within an article: a title in an svg or a
// paragraph in a figure never reaches the output.
const Set& skipTags() {
    static const Set tags = {"nav",    "header", "footer",   "aside",    "figure", "form",
                             "button", "select", "noscript", "template", "svg",    "iframe",
                             "canvas", "object", "video",    "audio"};
    return tags;
}

// Their content is not markup: a "<" in a script could otherwise be taken for a tag. consumeTag
// jumps over it to the end tag.
const Set& rawTextTags() {
    static const Set tags = {"script", "style", "textarea"};
    return tags;
}

// These have no end tag, so they must not be pushed: they would stay on the stack until an
// ancestor closed.
const Set& voidTags() {
    static const Set tags = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                             "input", "link", "meta", "param", "source", "track", "wbr"};
    return tags;
}

// Text is collected only inside one of these, so words placed directly in a div are dropped. The
// keys are views of string literals and stay valid for the whole run.
const std::unordered_map<std::string_view, Kind>& blockKinds() {
    static const std::unordered_map<std::string_view, Kind> kinds = {
        {"h1", Kind::heading(1)}, {"h2", Kind::heading(2)}, {"h3", Kind::heading(3)},
        {"h4", Kind::heading(4)}, {"h5", Kind::heading(5)}, {"h6", Kind::heading(6)},
        {"p", Kind::paragraph()}, {"li", Kind::listItem()}, {"blockquote", Kind::quote()},
        {"pre", Kind::code()}};
    return kinds;
}

// HTML lets "</p>" be left out, so the start tag of one of these ends an open paragraph. Without
// this, the following blocks would merge into it.
const Set& paragraphClosers() {
    static const Set tags = {"p",      "h1",         "h2",    "h3",      "h4",         "h5",
                             "h6",     "blockquote", "pre",   "li",      "ul",         "ol",
                             "div",    "section",    "table", "article", "aside",      "header",
                             "footer", "nav",        "form",  "figure",  "main",       "details",
                             "dl",     "dd",         "dt",    "address", "figcaption", "menu"};
    return tags;
}

// Lookup is case-sensitive, and a name absent from the table stays in the text as written. "nbsp"
// maps to a plain space, in code blocks too.
const std::unordered_map<std::string_view, char32_t>& namedEntities() {
    static const std::unordered_map<std::string_view, char32_t> entities = {
        {"amp", 0x26},      {"lt", 0x3C},      {"gt", 0x3E},      {"quot", 0x22},
        {"apos", 0x27},     {"nbsp", 0x20},    {"mdash", 0x2014}, {"ndash", 0x2013},
        {"hellip", 0x2026}, {"middot", 0xB7},  {"bull", 0x2022},  {"lsquo", 0x2018},
        {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"laquo", 0xAB},
        {"raquo", 0xBB},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122},
        {"deg", 0xB0},      {"times", 0xD7},   {"divide", 0xF7},  {"plusmn", 0xB1},
        {"eacute", 0xE9},   {"egrave", 0xE8},  {"ecirc", 0xEA},   {"agrave", 0xE0},
        {"acirc", 0xE2},    {"ccedil", 0xE7},  {"ocirc", 0xF4},   {"ucirc", 0xFB},
        {"ugrave", 0xF9},   {"iuml", 0xEF},    {"auml", 0xE4},    {"ouml", 0xF6},
        {"uuml", 0xFC},     {"szlig", 0xDF},   {"ntilde", 0xF1},  {"aacute", 0xE1},
        {"iacute", 0xED},   {"oacute", 0xF3},  {"uacute", 0xFA}};
    return entities;
}

// Independent of the locale, and leaves bytes above 0x7F alone, so UTF-8 sequences are not
// altered.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive (ASCII) search; npos when absent.
std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.empty() || haystack.size() < needle.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < needle.size() && match; ++j)
            match = asciiLower(haystack[i + j]) == asciiLower(needle[j]);
        if (match) return i;
    }
    return std::string_view::npos;
}

// Just past the literal `text` from `from`, or the end when it does not occur.
std::size_t skipPast(std::string_view html, std::string_view text, std::size_t from) {
    const auto found = html.find(text, from);
    // An unclosed comment thus swallows the rest of the input.
    return found == std::string_view::npos ? html.size() : found + text.size();
}

// Decodes one character at `i`, which must be below the size, and moves `i` past it. Ill-formed
// bytes give U+FFFD but still advance, so loops built on this end.
char32_t scalarAt(std::string_view text, std::size_t& i) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(s, pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Writes up to four bytes; a value that UTF-8 cannot encode adds nothing.
void appendScalar(std::string& out, char32_t c) {
    uint8_t buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "role\s*=\s*["']?main", case-insensitively, anywhere in the attribute text.
bool hasMainRole(std::string_view attributes) {
    // Goes on after a failed hit, since "role" may first turn up inside another name: in
    // `aria-roledescription="x" role="main"` the first hit has no "=" after it and the second
    // matches.
    for (std::size_t at = findIgnoringCase(attributes, "role", 0); at != std::string_view::npos;
         at = findIgnoringCase(attributes, "role", at + 1)) {
        std::size_t i = at + 4;
        while (i < attributes.size() && isAsciiSpace(attributes[i]))
            ++i;
        if (i >= attributes.size() || attributes[i] != '=') continue;
        ++i;
        while (i < attributes.size() && isAsciiSpace(attributes[i]))
            ++i;
        if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) ++i;
        // Only four characters are compared, so a value that merely begins with "main" matches
        // too. At the end of the text the slice is empty and nothing is found.
        if (findIgnoringCase(attributes.substr(i, 4), "main", 0) == 0) return true;
    }
    return false;
}

// Takes the text between "&" and ";". "#8212" is read in base 10 and "#x2014" in base 16, and both
// give U+2014.
std::optional<char32_t> decodeEntity(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.front() == '#') {
        std::string_view digits = name.substr(1);
        int base = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty()) return std::nullopt;
        std::uint32_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        // The number must use up the whole text: "#12a" stops at "a" and is refused, as is a value
        // that overflows 32 bits.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        // Surrogates and values past U+10FFFF are no characters and have no valid UTF-8 form.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
        return static_cast<char32_t>(value);
    }
    const auto& table = namedEntities();
    if (auto it = table.find(name); it != table.end()) return it->second;
    return std::nullopt;
}

// Byte offsets just after each of the next `count` scalars from `from` (fewer at the end).
std::size_t advanceScalars(std::string_view text, std::size_t from, std::size_t count) {
    std::size_t i = from;
    for (std::size_t n = 0; n < count && i < text.size(); ++n)
        scalarAt(text, i);
    return i;
}

} // namespace

// A space is written only when another character follows, so leading and trailing white space
// vanish without a trim: "  a \n b " gives "a b". The original bytes are copied, so ill-formed
// ones pass through unchanged.
std::string HTMLBlockScanner::collapseWhitespace(std::string_view text) {
    std::string out;
    bool pendingSpace = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = scalarAt(text, i);
        if (unicode::isWhitespaceOrNewline(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out.append(text.substr(start, i - start));
    }
    return out;
}

// One pass, with decoded output not looked at again: "&amp;lt;" becomes "&lt;", not "<".
std::string HTMLBlockScanner::decodeEntities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            const std::size_t next = text.find('&', i);
            const std::size_t end = next == std::string_view::npos ? text.size() : next;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        // A ";" among the next 11 characters closes the reference.
        const std::size_t windowEnd = advanceScalars(text, i + 1, 11);
        // The short window keeps a stray "&" from pairing with a distant ";" and from costing a
        // search through the rest of the text.
        const std::size_t semicolon = text.substr(0, windowEnd).find(';', i + 1);
        if (semicolon != std::string_view::npos) {
            if (auto value = decodeEntity(text.substr(i + 1, semicolon - i - 1))) {
                appendScalar(out, *value);
                i = semicolon + 1;
                continue;
            }
        }
        // Not a known reference: the "&" stays as a literal and scanning goes on just after it, so
        // the rest is kept as ordinary text.
        out += '&';
        ++i;
    }
    return out;
}

// Each call uses a fresh scanner, so no depth or buffer carries over between documents. A blank
// title is reported as none.
HTMLBlockScanner::Result HTMLBlockScanner::scan(std::string_view html) {
    HTMLBlockScanner scanner;
    scanner.run(html);
    Result result;
    result.blocks = std::move(scanner.blocks_);
    std::string title = collapseWhitespace(scanner.titleBuffer_);
    if (!title.empty()) result.title = std::move(title);
    return result;
}

void HTMLBlockScanner::run(std::string_view html) {
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            const std::size_t next = html.find('<', i);
            const std::size_t end = next == std::string_view::npos ? html.size() : next;
            appendText(html.substr(i, end - i));
            i = end;
        } else {
            i = consumeTag(html, i);
        }
    }
    // A block still open when the input ends, as in a truncated page, is emitted with the text it
    // has.
    if (blockDepth_ >= 1) emitBlock();
}

// Handles the markup at `at`, which must be a "<", and returns the offset where scanning resumes.
// That offset is past `at` on each path, which is what lets run finish.
std::size_t HTMLBlockScanner::consumeTag(std::string_view html, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= html.size()) return html.size();
    const std::string_view rest = html.substr(i);
    if (rest.front() == '!') {
        // Tested before the general "!" case because a comment or CDATA section may hold ">" in
        // its text. The offsets 3 and 8 step over the openers "!--" and "![CDATA[".
        if (rest.starts_with("!--")) return skipPast(html, "-->", i + 3);
        if (rest.starts_with("![CDATA[")) return skipPast(html, "]]>", i + 8);
        return skipPast(html, ">", i);
    }
    if (rest.front() == '?') return skipPast(html, ">", i);

    const bool isEnd = rest.front() == '/';
    if (isEnd) ++i;
    std::size_t nameEnd = i;
    {
        std::size_t probe = i;
        const char32_t first = probe < html.size() ? scalarAt(html, probe) : 0;
        // Without a letter here this is no tag: in "a < b" the "<" goes out as text and scanning
        // resumes right behind it, so the rest is not lost.
        if (!u_isalpha(static_cast<UChar32>(first))) {
            appendText("<");
            return at + 1;
        }
        nameEnd = probe;
        while (nameEnd < html.size()) {
            std::size_t next = nameEnd;
            const char32_t c = scalarAt(html, next);
            if (!(u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c)) ||
                  c == U'-'))
                break;
            nameEnd = next;
        }
    }
    const std::string name = unicode::lowercased(html.substr(i, nameEnd - i));

    // The attributes run to the first ">" outside quotes.
    std::size_t end = nameEnd;
    // Holds the quote character that is open, so the other kind may stand inside it. In `<a
    // title="it's > 1">` neither the apostrophe nor the first ">" ends anything.
    char quote = 0;
    while (end < html.size()) {
        const char c = html[end];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
        ++end;
    }
    const bool closed = end < html.size();
    const std::string_view attributes = html.substr(nameEnd, end - nameEnd);
    const std::size_t after = closed ? end + 1 : html.size();

    if (isEnd) {
        close(name);
        return after;
    }
    // Nothing is pushed, so the matching end tag has to be consumed here as well. If it is
    // missing, the rest of the input is dropped. This comes before the self-closing test, so a
    // slash in the start tag does not change it.
    if (rawTextTags().contains(name)) {
        const std::size_t endTag = findIgnoringCase(html, "</" + name, after);
        if (endTag == std::string_view::npos) return html.size();
        const std::size_t gt = html.find('>', endTag);
        return gt == std::string_view::npos ? html.size() : gt + 1;
    }
    std::string_view trimmedAttributes = attributes;
    while (!trimmedAttributes.empty() &&
           (trimmedAttributes.back() == ' ' || trimmedAttributes.back() == '\t'))
        trimmedAttributes.remove_suffix(1);
    const bool selfClosing = trimmedAttributes.ends_with("/");
    const bool isVoid = voidTags().contains(name);
    // The slash is ignored on block elements, so "<p/>" opens a paragraph. Elsewhere it is
    // honoured, which XHTML chapters need: an open "<title/>" would draw the text after it into
    // the title.
    if (!isVoid && (!selfClosing || blockKinds().contains(name))) {
        open(name, attributes);
    } else if (name == "br") {
        appendLineBreak();
    }
    return after;
}

// Implied closes run first, so that the depth counters and the new block start from the state
// after them.
void HTMLBlockScanner::open(const std::string& name, std::string_view attributes) {
    if (paragraphClosers().contains(name) && isOpen("p")) close("p");
    // Only an li directly on top is closed. In "<li>a<ul><li>b" the ul lies between, so the outer
    // item stays open and the nested text joins it.
    if (name == "li" && !stack_.empty() && stack_.back().name == "li") close("li");

    StackEntry entry;
    entry.name = name;
    entry.isSemantic = name == "article" || name == "main" || hasMainRole(attributes);
    const auto kind = blockKinds().find(name);
    entry.isBlock = kind != blockKinds().end();
    entry.isSkip = skipTags().contains(name);
    entry.isLink = name == "a";
    entry.isTitle = name == "title";
    entry.isPre = name == "pre";
    // The flags add 0 or 1. The entry keeps them, so close subtracts exactly what was added here.
    skipDepth_ += entry.isSkip;
    semanticDepth_ += entry.isSemantic;
    linkDepth_ += entry.isLink;
    titleDepth_ += entry.isTitle;
    preDepth_ += entry.isPre;
    if (entry.isBlock) {
        // Only the outermost block sets the kind and resets the buffer. semanticDepth_ is already
        // raised, so a block that itself carries the main role counts as inside.
        if (blockDepth_ == 0) {
            blockKind_ = kind->second;
            blockBuffer_.clear();
            blockLinkLength_ = 0;
            blockSemantic_ = semanticDepth_ > 0;
        }
        ++blockDepth_;
    }
    // Must come before the move below, which empties the entry's name.
    ++openCounts_[entry.name];
    stack_.push_back(std::move(entry));
}

bool HTMLBlockScanner::isOpen(const std::string& name) const {
    auto it = openCounts_.find(name);
    return it != openCounts_.end() && it->second > 0;
}

void HTMLBlockScanner::close(const std::string& name) {
    // The count answers "not open" at once, so stray end tags never walk a deep stack.
    if (!isOpen(name)) return;
    auto it = std::find_if(stack_.rbegin(), stack_.rend(),
                           [&](const StackEntry& e) { return e.name == name; });
    if (it == stack_.rend()) return;
    // The number of entries below the match. With div, p, a on the stack, closing p gives 2 - 1 =
    // 1, so a and p are popped and div stays; elements left open inside are closed along with it.
    const std::size_t keep = static_cast<std::size_t>(stack_.rend() - it) - 1;
    while (stack_.size() > keep) {
        const StackEntry entry = std::move(stack_.back());
        stack_.pop_back();
        --openCounts_[entry.name];
        skipDepth_ -= entry.isSkip;
        semanticDepth_ -= entry.isSemantic;
        linkDepth_ -= entry.isLink;
        if (entry.isTitle) {
            --titleDepth_;
            // The first title with visible text wins. A blank one leaves the way open for a later
            // title element.
            if (!unicode::isBlank(titleBuffer_)) titleDone_ = true;
        }
        preDepth_ -= entry.isPre;
        if (entry.isBlock && --blockDepth_ == 0) emitBlock();
    }
}

// Title text never enters a block, even when the title element stands inside one. Other text is
// kept only within a block and outside the skipped elements.
void HTMLBlockScanner::appendText(std::string_view raw) {
    if (titleDepth_ >= 1) {
        if (skipDepth_ == 0 && !titleDone_) titleBuffer_ += decodeEntities(raw);
        return;
    }
    if (skipDepth_ != 0 || blockDepth_ < 1) return;
    const std::string text = decodeEntities(raw);
    blockBuffer_ += text;
    // Each run is trimmed before counting, so white space around link words does not raise the
    // link share that isBoilerplate measures.
    if (linkDepth_ >= 1) blockLinkLength_ += unicode::graphemeCount(unicode::trimmed(text));
}

void HTMLBlockScanner::appendLineBreak() {
    if (skipDepth_ != 0 || blockDepth_ < 1) return;
    // Outside pre, a space keeps "one<br>two" from becoming "onetwo"; collapseWhitespace later
    // merges it with its neighbours.
    blockBuffer_ += preDepth_ >= 1 ? "\n" : " ";
}

// Code loses only the newlines at its two ends, so "\n  x\n" gives "  x" with its indentation
// intact. Other kinds have their white space collapsed.
void HTMLBlockScanner::emitBlock() {
    std::string text;
    if (blockKind_.isCode()) {
        std::string_view view = blockBuffer_;
        std::size_t begin = 0;
        while (begin < view.size()) {
            std::size_t next = begin;
            if (!unicode::isNewline(scalarAt(view, next))) break;
            begin = next;
        }
        std::size_t end = view.size();
        while (end > begin) {
            std::size_t start = end - 1;
            // Steps back over UTF-8 continuation bytes to the lead byte, so that scalarAt decodes
            // a whole character and not its tail.
            while (start > begin && (static_cast<unsigned char>(view[start]) & 0xC0) == 0x80)
                --start;
            std::size_t probe = start;
            if (!unicode::isNewline(scalarAt(view, probe))) break;
            end = start;
        }
        text = std::string(view.substr(begin, end - begin));
    } else {
        text = collapseWhitespace(blockBuffer_);
    }
    // Safe only after the text has been copied out, since the view used for code points into this
    // buffer. Clearing also happens for a blank block, which is then dropped.
    blockBuffer_.clear();
    if (text.empty()) return;
    blocks_.push_back({blockKind_, std::move(text), blockLinkLength_, blockSemantic_});
}

namespace WebArticleExtractor {
namespace {

// Both minimums count graphemes: the first decides whether the semantic region alone is used, the
// second whether the result is long enough to be an article.
constexpr std::size_t mainContentMinimum = 200;
constexpr std::size_t articleMinimum = 120;

// Judges paragraphs and list items only; headings, quotes and code are kept whatever their length.
bool isBoilerplate(const HTMLBlockScanner::Block& block) {
    using Type = ReaderSegment::Kind::Type;
    if (block.kind.type != Type::paragraph && block.kind.type != Type::listItem) return false;
    const std::size_t n = unicode::graphemeCount(block.text);
    // Short and at least half link text: 60 graphemes with 30 in links is dropped, with 29 kept.
    // Doubling avoids the rounding of n / 2. From 80 graphemes on, links no longer count against a
    // block.
    if (n < 80 && 2 * block.linkTextLength >= n) return true;
    // Catches labels such as "Share": 5 graphemes and no closing punctuation.
    return n <= 7 && !TextSegmentation::endsWithTerminalPunctuation(block.text);
}

} // namespace

std::optional<ExtractedArticle> extract(std::string_view html, const std::optional<std::string>&) {
    HTMLBlockScanner::Result scanned = HTMLBlockScanner::scan(html);

    std::size_t semanticProse = 0;
    for (const auto& block : scanned.blocks)
        if (block.insideSemantic && !block.kind.isCode())
            semanticProse += unicode::graphemeCount(block.text);
    // A small semantic region does not hide the rest of the page: with 150 graphemes inside an
    // article element, blocks from the whole page are considered. The sum is taken before
    // boilerplate is removed.
    const bool mainOnly = semanticProse >= mainContentMinimum;

    ExtractedArticle article;
    const auto add = [&](ReaderSegment::Kind kind, std::string text) {
        article.segments.push_back(
            {static_cast<std::int64_t>(article.segments.size()), kind, std::move(text)});
    };
    for (auto& block : scanned.blocks) {
        if (mainOnly && !block.insideSemantic) continue;
        if (block.text.empty()) continue;
        if (block.kind.isCode()) {
            add(block.kind, std::move(block.text));
            continue;
        }
        if (isBoilerplate(block)) continue;
        for (std::string& piece :
             TextSegmentation::splitLongText(block.text, TextSegmentation::maxSegmentLength))
            add(block.kind, std::move(piece));
    }

    std::size_t prose = 0;
    for (const auto& segment : article.segments)
        if (segment.needsTranslation()) prose += unicode::graphemeCount(segment.text);
    // Measured on what survived the filters, so a page made mostly of menus gives no article.
    if (prose < articleMinimum) return std::nullopt;

    if (scanned.title) {
        article.title = std::move(scanned.title);
    } else {
        // Without a title element the first level-1 heading serves. It is taken from the kept
        // segments, so a heading outside the chosen region is not used.
        for (const auto& segment : article.segments) {
            if (segment.kind == ReaderSegment::Kind::heading(1)) {
                article.title = segment.text;
                break;
            }
        }
    }
    return article;
}

} // namespace WebArticleExtractor
} // namespace quillora
