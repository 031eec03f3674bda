/*
 * Cuts text into the pieces that are later encoded one by one, following the steps of a JSON
 * description. Loading flattens nested sequences into one ordered list of steps, each with an
 * optional pattern and an optional leading space. Splitting runs the steps in turn, each on the
 * pieces left by the one before. Patterns work on code points, so a piece is decoded first and the
 * matches are mapped back to byte offsets. One known regex has a hand-written matcher; other
 * patterns go through ICU.
 */
#include "platform/llm/tokenizer/PreTokenizer.hpp"

#include "platform/llm/ModelContainer.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quillora::platform::llm {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Also the key by which fromRegex picks the hand-written matcher: it is compared character for
// character, so this string and QwenSplitPattern have to change together.
const char* const kQwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
// GPT-2's pattern, used by ByteLevel when it does the splitting itself.
const char* const kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

bool isLetter(char32_t c) {
    // Setting bit 0x20 folds upper case onto lower case. The neighbours stay outside the range:
    // '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}
bool isNumber(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // The N mask covers letter-like and other numbers besides decimal digits, so a superscript two
    // counts as a number.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}
// \s of the regex engines tokenizer.json is written for: the White_Space property.
bool isSpace(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}
bool isLineBreak(char32_t c) {
    return c == '\r' || c == '\n';
}

// Case-insensitive match of one ASCII letter, including what Unicode folds onto it.
bool foldEquals(char32_t c, char lower) {
    // `lower` must be a lower-case letter; the other ASCII characters cannot turn into one by
    // setting this bit.
    if (c < 0x80) return static_cast<char32_t>(lower) == (c | 0x20);
    return lower == 's' && c == 0x17F; // LATIN SMALL LETTER LONG S folds to "s"
}

// (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}|
// ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+ written out as the backtracking engine would
// try the alternatives.
class QwenSplitPattern final : public SplitPattern {
public:
    // matchAt returns an end past i, so the loop finishes and the ranges join up without gaps over
    // the whole text.
    void findMatches(std::u32string_view t, Ranges& out) const override {
        const std::size_t n = t.size();
        std::size_t i = 0;
        while (i < n) {
            std::size_t end = matchAt(t, i);
            out.emplace_back(i, end);
            i = end;
        }
    }

private:
    // Returns the end of the match starting at i, which must be below the size. The alternatives
    // are tried in the pattern's order and the first that fits wins, even if a later one would be
    // longer.
    static std::size_t matchAt(std::u32string_view t, std::size_t i) {
        const std::size_t n = t.size();
        const char32_t c = t[i];
        // Contractions.
        if (c == '\'' && i + 1 < n) {
            // Matches anywhere, not just after a word: "'tis" gives "'t" and then "is". When no
            // suffix fits, the apostrophe falls through and may lead letters or count as
            // punctuation.
            char32_t a = t[i + 1];
            if (foldEquals(a, 's') || foldEquals(a, 't') || foldEquals(a, 'm') ||
                foldEquals(a, 'd'))
                return i + 2;
            if (i + 2 < n) {
                char32_t b = t[i + 2];
                if ((foldEquals(a, 'r') && foldEquals(b, 'e')) ||
                    (foldEquals(a, 'v') && foldEquals(b, 'e')) ||
                    (foldEquals(a, 'l') && foldEquals(b, 'l')))
                    return i + 3;
            }
        }
        // Letters, optionally led by one character that is no letter, digit or line break.
        {
            std::size_t j = i;
            // The leading character is taken only if a letter follows, so " cat" is one piece.
            // Otherwise j stays at i and the test below asks whether c itself is a letter.
            if (!isLineBreak(c) && !isLetter(c) && !isNumber(c) && i + 1 < n && isLetter(t[i + 1]))
                j = i + 1;
            if (isLetter(t[j])) {
                while (j < n && isLetter(t[j]))
                    ++j;
                return j;
            }
        }
        // A single digit.
        if (isNumber(c)) return i + 1;
        // Punctuation and symbols, optionally led by a space, with trailing line breaks.
        {
            std::size_t j = i;
            // Just U+0020 may lead here, not other whitespace. If no symbol follows it, the test
            // below fails and the space is handled as whitespace.
            if (c == ' ' && i + 1 < n) j = i + 1;
            auto isOther = [](char32_t x) { return !isSpace(x) && !isLetter(x) && !isNumber(x); };
            if (isOther(t[j])) {
                while (j < n && isOther(t[j]))
                    ++j;
                // Line breaks directly after symbols belong to the piece: " !!\n" is one match of
                // four characters.
                while (j < n && isLineBreak(t[j]))
                    ++j;
                return j;
            }
        }
        // Only whitespace is left here.
        std::size_t runEnd = i;
        // The whole run is measured first, then the alternatives below decide how much of it to
        // take. For two spaces, a line break, two spaces and "x", the first match ends after the
        // line break.
        while (runEnd < n && isSpace(t[runEnd]))
            ++runEnd;
        if (runEnd == i) return i + 1; // unreachable with this pattern; keeps the scan moving
        // \s*[\r\n]+ : up to and including the last line break of the run.
        for (std::size_t k = runEnd; k > i; --k)
            if (isLineBreak(t[k - 1])) return k;
        // \s+(?!\S) : the run, less its last character when something follows it.
        if (runEnd == n) return runEnd;
        // Leaves one whitespace character for the next match: in "a   b" two spaces form a piece
        // and the third goes with "b". A run of one cannot be shortened and is taken whole.
        if (runEnd - i >= 2) return runEnd - 1;
        // \s+
        return runEnd;
    }
};

// Runs a regex or a literal string through ICU. The pattern is compiled once, in the constructor,
// and each findMatches call makes its own matcher, so no state of a scan stays in the object.
class IcuSplitPattern final : public SplitPattern {
public:
    IcuSplitPattern(const std::string& pattern, bool literal) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern),
                                                  literal ? UREGEX_LITERAL : 0, parseError,
                                                  status));
        if (U_FAILURE(status) || !pattern_)
            throw ModelLoadError("分词器的切分规则无法识别：" + pattern);
    }

    void findMatches(std::u32string_view t, Ranges& out) const override {
        // ICU works in UTF-16: keep the UTF-16 offset of every code point to map matches back.
        icu::UnicodeString text;
        std::vector<int32_t> unitOfCodepoint;
        unitOfCodepoint.reserve(t.size() + 1);
        for (char32_t c : t) {
            // Recorded before the append, so it is the start of the code point. U+1F600 followed
            // by "a" gives 0, 2 and, with the end added after the loop, 3; a match on units 2 to 3
            // then maps to code points 1 to 2.
            unitOfCodepoint.push_back(text.length());
            text.append(static_cast<UChar32>(c));
        }
        unitOfCodepoint.push_back(text.length());
        UErrorCode status = U_ZERO_ERROR;
        // The matcher refers to `text` without copying it, so `text` must stay alive and unchanged
        // while it is used.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
        if (U_FAILURE(status)) throw ModelLoadError("分词器的切分规则无法执行");
        auto toCodepoint = [&](int32_t unit) {
            return static_cast<std::size_t>(
                std::lower_bound(unitOfCodepoint.begin(), unitOfCodepoint.end(), unit) -
                unitOfCodepoint.begin());
        };
        while (matcher->find(status) && U_SUCCESS(status)) {
            int32_t b = matcher->start(status), e = matcher->end(status);
            // Empty matches are dropped, as they cut nothing.
            if (e > b) out.emplace_back(toCodepoint(b), toCodepoint(e));
        }
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// Decodes UTF-8 into code points and the byte offset of each (plus the end); a byte that
// starts no valid sequence stands alone as U+FFFD so that pieces still cover every byte.
void decode(std::string_view s, std::u32string& cps, std::vector<std::size_t>& offsets) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        offsets.push_back(i);
        unsigned char b = p[i];
        // 0 marks bytes that cannot start a character: continuation bytes, 0xC0 and 0xC1, which
        // would begin overlong forms, and 0xF5 and up.
        std::size_t len = b < 0x80                 ? 1
                          : b >= 0xC2 && b <= 0xDF ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
        char32_t c = 0xFFFD;
        // The length is checked against the end before any continuation byte is read.
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        if (ok) {
            if (len == 1)
                c = b;
            else if (len == 2)
                c = ((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
            else if (len == 3)
                c = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
            else
                c = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                    (p[i + 3] & 0x3Fu);
            // Overlong forms, surrogates and values past U+10FFFF are not characters.
            if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
                ok = false;
        }
        // Just one byte is consumed, so decoding resumes at the very next one: E2 82 41 gives
        // U+FFFD, U+FFFD and "A" at offsets 0, 1 and 2.
        if (!ok) {
            c = 0xFFFD;
            len = 1;
        }
        cps.push_back(c);
        i += len;
    }
    // The extra entry lets offsets[e] work for a match that ends at the end of the text.
    offsets.push_back(n);
}

} // namespace

std::unique_ptr<SplitPattern> SplitPattern::fromRegex(const std::string& regex) {
    if (regex == kQwenPattern) return std::make_unique<QwenSplitPattern>();
    return std::make_unique<IcuSplitPattern>(regex, false);
}

std::unique_ptr<SplitPattern> SplitPattern::fromLiteral(const std::string& literal) {
    return std::make_unique<IcuSplitPattern>(literal, true);
}

PreTokenizer PreTokenizer::fromJson(const nlohmann::json& node) {
    PreTokenizer p;
    // A null node leaves no steps, and split then returns non-empty text as a single piece.
    if (!node.is_null()) p.addStep(node);
    return p;
}

// Appends the steps of one node. A Sequence adds no step of its own but recurses into its children
// in order, so nesting leaves no trace in steps_.
void PreTokenizer::addStep(const nlohmann::json& node) {
    if (!node.is_object()) throw ModelLoadError("分词器的预切分设置格式有误");
    const std::string type = node.value("type", "");
    if (type == "Sequence") {
        const auto it = node.find("pretokenizers");
        if (it == node.end() || !it->is_array()) throw ModelLoadError("分词器的预切分序列格式有误");
        for (const auto& child : *it)
            addStep(child);
        return;
    }
    auto step = std::make_shared<Step>();
    if (type == "Split") {
        const std::string behavior = node.value("behavior", "");
        // split keeps each match and each gap as its own piece, which is what Isolated means;
        // other behaviours would need different handling there, so they are refused at load time.
        if (behavior != "Isolated") throw ModelLoadError("不支持的分词器切分方式：" + behavior);
        if (node.value("invert", false)) throw ModelLoadError("不支持反向的分词器切分规则");
        const auto pattern = node.find("pattern");
        if (pattern == node.end() || !pattern->is_object())
            throw ModelLoadError("分词器的切分规则缺失");
        if (pattern->contains("Regex") && (*pattern)["Regex"].is_string()) {
            step->pattern = SplitPattern::fromRegex((*pattern)["Regex"].get<std::string>());
        } else if (pattern->contains("String") && (*pattern)["String"].is_string()) {
            step->pattern = SplitPattern::fromLiteral((*pattern)["String"].get<std::string>());
        } else {
            throw ModelLoadError("分词器的切分规则缺失");
        }
    } else if (type == "ByteLevel") {
        step->addPrefixSpace = node.value("add_prefix_space", false);
        // A missing use_regex counts as true, so a bare ByteLevel node does split.
        if (node.value("use_regex", true))
            step->pattern = SplitPattern::fromRegex(kByteLevelPattern);
        if (!step->addPrefixSpace && !step->pattern) return; // the mapping alone happens in BPE
    } else {
        throw ModelLoadError("不支持的分词器预切分类型：" + type);
    }
    steps_.push_back(std::move(step));
}

// Appends to `pieces` without clearing it. The text is kept byte for byte, apart from the spaces
// added by addPrefixSpace.
void PreTokenizer::split(std::string_view text, std::vector<std::string>& pieces) const {
    std::vector<std::string> current{std::string(text)}, next;
    std::u32string cps;
    std::vector<std::size_t> offsets;
    Ranges matches;
    for (const auto& step : steps_) {
        next.clear();
        for (auto& piece : current) {
            // Applies to each piece that reaches this step, not just to the start of the text, and
            // before matching, so the pattern sees the space.
            if (step->addPrefixSpace && !piece.empty() && piece.front() != ' ')
                piece.insert(piece.begin(), ' ');
            if (!step->pattern) {
                next.push_back(std::move(piece));
                continue;
            }
            // The buffers are reused between pieces and both decode and findMatches append, so
            // leftovers would mix in matches of the previous piece.
            cps.clear();
            offsets.clear();
            matches.clear();
            decode(piece, cps, offsets);
            step->pattern->findMatches(cps, matches);
            std::size_t at = 0; // code point index
            // Takes code point indexes and cuts the bytes between them; an empty range yields
            // nothing, so adjacent matches leave no empty piece.
            auto emit = [&](std::size_t b, std::size_t e) {
                if (e > b) next.emplace_back(piece.substr(offsets[b], offsets[e] - offsets[b]));
            };
            // Needs matches in ascending order without overlap. For "a-b" and the literal "-", the
            // match (1, 2) emits "a" and "-", and the tail after the loop emits "b".
            for (const auto& [b, e] : matches) {
                emit(at, b);
                emit(b, e);
                at = e;
            }
            emit(at, cps.size());
        }
        // The output of this step becomes the input of the next.
        current.swap(next);
    }
    // Empty text can pass through steps without a pattern, so it is filtered out here.
    for (auto& piece : current)
        if (!piece.empty()) pieces.push_back(std::move(piece));
}

} // namespace quillora::platform::llm
