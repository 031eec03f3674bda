/*
 * Turns chat template source into a flat token list. Line endings are made uniform first, then one
 * forward scan alternates between text and tags: the text before a tag is trimmed as the tag's
 * opener asks and emitted, after which a comment is skipped, a raw block is copied as text, and an
 * output or statement tag is cut into tokens between a begin and an end token. What a closer does
 * to the text after it is carried into the next round of the scan. Malformed input ends in an
 * exception that names a line.
 */
#include "platform/llm/template/JinjaLexer.hpp"

#include "platform/llm/ModelContainer.hpp"

#include <cctype>

namespace quillora::platform::llm::jinja {
namespace {

// Being noreturn, it lets callers go on using an offset right after testing it against npos, with
// no else branch.
[[noreturn]] void fail(int line, const std::string& what) {
    throw ModelLoadError("聊天模板语法错误（第 " + std::to_string(line) + " 行）：" + what);
}

// A fixed ASCII set, so what gets stripped does not vary with the process locale, as it could with
// std::isspace.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Both "\r\n" and a lone "\r" become one "\n", so the rest of the lexer can look for "\n" alone.
// The last newline is dropped after the conversion, and just one of them: "a\r\n\r\n" becomes
// "a\n\n" and then "a\n".
std::string normalizeNewlines(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\r') {
            out += '\n';
            if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
        } else {
            out += source[i];
        }
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The lead byte carries the highest bits and each following byte six more. For 0xE9 the second
// case applies: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void appendUTF8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The offsets passed between the methods index s_; readRaw, readExpression and readString each
// return the offset just past what they consumed. Tokens are appended in source order, which the
// parser relies on.
class Lexer {
public:
    explicit Lexer(std::string source) : s_(std::move(source)) {}

    std::vector<Token> run() {
        // True when the character just before pos ends a line, or when pos is the start of the
        // source. The text piece alone cannot tell this, since it begins after the previous tag.
        bool lineStarting = true;
        std::size_t pos = 0;
        // Set by a "-" closer and acted on in the next round, when the text after that tag is cut
        // out.
        bool stripNextText = false;
        // The bound includes s_.size(), so a source that is empty or ends in a tag gets one more
        // round, finds no tag and leaves through the break.
        while (pos <= s_.size()) {
            std::size_t open = findTag(pos);
            std::string text = s_.substr(pos, (open == std::string::npos ? s_.size() : open) - pos);
            if (stripNextText) {
                // The whitespace a "-" closer swallows counts as part of that tag.
                std::size_t k = 0;
                while (k < text.size() && isSpace(text[k]))
                    ++k;
                if (k > 0) lineStarting = text[k - 1] == '\n';
                text.erase(0, k);
            }
            if (open == std::string::npos) {
                emitText(text);
                break;
            }
            const char kind = s_[open + 1];
            const char marker = open + 2 < s_.size() ? s_[open + 2] : '\0';
            // A "-" after the opener removes all whitespace before the tag, newlines included: "a
            // \n {{- x }}" keeps just "a".
            if (marker == '-') {
                std::size_t k = text.size();
                while (k > 0 && isSpace(text[k - 1]))
                    --k;
                text.resize(k);
            } else if (marker != '+' && kind != '{') {
                // lstrip_blocks: drop spaces between the line's start and a block or comment tag.
                const std::size_t lineStart =
                    text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
                // With no newline in the text, its start is a line's start only if lineStarting
                // says so. "a\n  {% if x %}" has lineStart 2 and shrinks to "a\n", while in "{{ x
                // }}  {% if y %}" the two spaces follow a tag on the same line and stay.
                if (lineStart > 0 || lineStarting) {
                    bool onlySpace = lineStart < text.size();
                    for (std::size_t k = lineStart; k < text.size() && onlySpace; ++k)
                        onlySpace = isSpace(text[k]);
                    if (onlySpace) text.resize(lineStart);
                }
            }
            emitText(text);
            // Must follow emitText, which stamps the text with the line reached before this tag.
            line_ = lineOf(open);
            std::size_t p = open + 2 + ((marker == '-' || marker == '+') ? 1 : 0);
            std::size_t after;
            if (kind == '#') {
                const std::size_t close = s_.find("#}", p);
                if (close == std::string::npos) fail(line_, "注释没有结束");
                after = close + 2;
                // The close > p test keeps one "-" from serving as both markers: in "{#-#}" p and
                // close are equal, so the dash strips the text before the comment but not the text
                // after it.
                stripNextText = close > p && s_[close - 1] == '-';
                if (!stripNextText && !(close > p && s_[close - 1] == '+'))
                    after = trimBlock(after);
            } else if (kind == '%' && isRawStart(p)) {
                // Raw is taken ahead of the ordinary path because its body may hold tags and
                // characters that readExpression would tokenise or reject. No begin or end token
                // is emitted for it.
                after = readRaw(p);
                stripNextText = false;
            } else {
                tokens_.push_back(
                    {kind == '{' ? Token::Type::variableBegin : Token::Type::blockBegin, "",
                     line_});
                const std::string closer = kind == '{' ? "}}" : "%}";
                bool trimmed = false, keep = false;
                p = readExpression(p, closer, trimmed, keep);
                tokens_.push_back(
                    {kind == '{' ? Token::Type::variableEnd : Token::Type::blockEnd, "", line_});
                after = p;
                stripNextText = trimmed;
                // The newline after an output tag is kept; only block tags without a marker on the
                // closer lose theirs.
                if (kind == '%' && !trimmed && !keep) after = trimBlock(after);
            }
            // Worked out after trimBlock, so a newline it removed still counts. In "{% if a %}\n
            // {% if b %}" the second tag therefore stands at a line's start and its two spaces go.
            lineStarting = after > 0 && s_[after - 1] == '\n';
            pos = after;
        }
        // The parser's lookahead stops at this last token, so the list must never be without it.
        tokens_.push_back({Token::Type::end, "", line_});
        return std::move(tokens_);
    }

private:
    // An opener is two characters, so a lone "{" stays text, and a match guarantees that the
    // character after it can be read.
    std::size_t findTag(std::size_t from) const {
        for (std::size_t i = from; i + 1 < s_.size(); ++i)
            if (s_[i] == '{' && (s_[i + 1] == '{' || s_[i + 1] == '%' || s_[i + 1] == '#'))
                return i;
        return std::string::npos;
    }
    // Tags are met in order, so the count goes on from the previous tag: counting from the
    // start each time made a template of many tags take quadratic time.
    int lineOf(std::size_t offset) {
        for (; lineCountedTo_ < offset && lineCountedTo_ < s_.size(); ++lineCountedTo_)
            linesCounted_ += s_[lineCountedTo_] == '\n';
        return linesCounted_;
    }
    // Takes one newline at most; a blank line after a tag survives.
    std::size_t trimBlock(std::size_t at) const {
        return at < s_.size() && s_[at] == '\n' ? at + 1 : at;
    }
    void emitText(const std::string& text) {
        if (!text.empty()) tokens_.push_back({Token::Type::text, text, line_});
    }

    // The character after "raw" must not continue a name, so a statement called "raw_data" is not
    // mistaken for it.
    bool isRawStart(std::size_t p) const {
        while (p < s_.size() && isSpace(s_[p]))
            ++p;
        return s_.compare(p, 3, "raw") == 0 && p + 3 < s_.size() &&
               !std::isalnum(static_cast<unsigned char>(s_[p + 3])) && s_[p + 3] != '_';
    }
    // {% raw %}...{% endraw %}: the inside is text as written.
    std::size_t readRaw(std::size_t p) {
        std::size_t close = s_.find("%}", p);
        if (close == std::string::npos) fail(line_, "raw 标签没有结束");
        std::size_t bodyStart = close + 2;
        if (s_[close - 1] != '-' && s_[close - 1] != '+') bodyStart = trimBlock(bodyStart);
        std::size_t search = bodyStart;
        // Goes from one "{%" to the next until one names endraw; other tags on the way stay in the
        // body. "{% raw %}{{ x }}{% endraw %}" gives the single text "{{ x }}".
        while (true) {
            std::size_t tag = s_.find("{%", search);
            if (tag == std::string::npos) fail(line_, "raw 没有对应的 endraw");
            std::size_t q = tag + 2;
            if (q < s_.size() && (s_[q] == '-' || s_[q] == '+')) ++q;
            while (q < s_.size() && isSpace(s_[q]))
                ++q;
            if (s_.compare(q, 6, "endraw") == 0) {
                std::string body = s_.substr(bodyStart, tag - bodyStart);
                if (s_[tag + 2] == '-') {
                    while (!body.empty() && isSpace(body.back()))
                        body.pop_back();
                }
                emitText(body);
                std::size_t end = s_.find("%}", q);
                if (end == std::string::npos) fail(line_, "endraw 标签没有结束");
                return (s_[end - 1] == '-' || s_[end - 1] == '+') ? end + 2 : trimBlock(end + 2);
            }
            search = tag + 2;
        }
    }

    std::size_t readExpression(std::size_t p, const std::string& closer, bool& trimmed,
                               bool& keep) {
        while (true) {
            while (p < s_.size() && isSpace(s_[p])) {
                // Newlines inside a tag move line_ on, so tokens of a tag spread over several
                // lines carry their own line. The next tag sets it anew from lineOf.
                if (s_[p] == '\n') ++line_;
                ++p;
            }
            if (p >= s_.size()) fail(line_, "标签没有结束");
            // Closers are tested before operators because "-", "+" and "%" are operators too: in
            // "x -%}" the dash would otherwise become a minus token.
            if ((s_[p] == '-' || s_[p] == '+') && s_.compare(p + 1, 2, closer) == 0) {
                trimmed = s_[p] == '-';
                keep = s_[p] == '+';
                return p + 3;
            }
            if (s_.compare(p, 2, closer) == 0) return p + 2;
            const char c = s_[p];
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t q = p;
                while (q < s_.size() &&
                       (std::isalnum(static_cast<unsigned char>(s_[q])) || s_[q] == '_'))
                    ++q;
                tokens_.push_back({Token::Type::name, s_.substr(p, q - p), line_});
                p = q;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                // A sign is never part of the number; the parser applies it as a unary operator.
                // Underscores are accepted in the whole part and dropped below, so "1_000" gives
                // "1000".
                std::size_t q = p;
                bool isFloat = false;
                while (q < s_.size() &&
                       (std::isdigit(static_cast<unsigned char>(s_[q])) || s_[q] == '_'))
                    ++q;
                // A dot belongs to the number only if a digit follows; otherwise it is left to
                // become an operator token.
                if (q + 1 < s_.size() && s_[q] == '.' &&
                    std::isdigit(static_cast<unsigned char>(s_[q + 1]))) {
                    isFloat = true;
                    ++q;
                    while (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q])))
                        ++q;
                }
                // The exponent is looked at through r and taken only once a digit is found, so
                // "2em" is the integer 2 followed by the name "em".
                if (q < s_.size() && (s_[q] == 'e' || s_[q] == 'E')) {
                    std::size_t r = q + 1;
                    if (r < s_.size() && (s_[r] == '+' || s_[r] == '-')) ++r;
                    if (r < s_.size() && std::isdigit(static_cast<unsigned char>(s_[r]))) {
                        isFloat = true;
                        q = r;
                        while (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q])))
                            ++q;
                    }
                }
                std::string digits;
                for (std::size_t k = p; k < q; ++k)
                    if (s_[k] != '_') digits += s_[k];
                tokens_.push_back(
                    {isFloat ? Token::Type::number : Token::Type::integer, digits, line_});
                p = q;
            } else if (c == '\'' || c == '"') {
                p = readString(p);
            } else {
                // The first match wins, so two-character operators stand before their
                // one-character beginnings; with "/" first, "//" would come out as two divisions.
                static const char* const ops[] = {"//", "**", "==", "!=", "<=", ">=", "+", "-", "*",
                                                  "/",  "%",  "~",  "<",  ">",  "=",  "(", ")", "[",
                                                  "]",  "{",  "}",  ",",  ".",  ":",  "|"};
                bool matched = false;
                for (const char* op : ops) {
                    std::size_t len = std::char_traits<char>::length(op);
                    if (s_.compare(p, len, op) == 0) {
                        tokens_.push_back({Token::Type::op, op, line_});
                        p += len;
                        matched = true;
                        break;
                    }
                }
                if (!matched) fail(line_, std::string("无法识别的字符 “") + c + "”");
            }
        }
    }

    // Expects p at the opening quote. Escapes are resolved here, so the token holds the final
    // text, and an escaped quote does not end the string.
    std::size_t readString(std::size_t p) {
        const char quote = s_[p++];
        std::string value;
        while (true) {
            if (p >= s_.size()) fail(line_, "字符串没有结束");
            char c = s_[p];
            if (c == quote) break;
            if (c == '\n') ++line_;
            if (c != '\\') {
                value += c;
                ++p;
                continue;
            }
            if (p + 1 >= s_.size()) fail(line_, "字符串没有结束");
            char e = s_[p + 1];
            p += 2;
            switch (e) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case '0':
                value += '\0';
                break;
            case 'a':
                value += '\a';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'v':
                value += '\v';
                break;
            case '\\':
                value += '\\';
                break;
            case '\'':
                value += '\'';
                break;
            case '"':
                value += '"';
                break;
            // A backslash at the end of a line joins it to the next: neither character enters the
            // value.
            case '\n':
                break;
            case 'x':
            case 'u':
            case 'U': {
                const std::size_t len = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                if (p + len > s_.size()) fail(line_, "字符串中的转义序列不完整");
                const std::string hex = s_.substr(p, len);
                // Each digit is checked because std::stoul would stop at the first bad one and
                // accept the shorter number, or skip leading spaces.
                for (char h : hex)
                    if (!std::isxdigit(static_cast<unsigned char>(h)))
                        fail(line_, "字符串中的转义序列不完整");
                // The number is a code point for all three forms, so "\xe9" adds the two UTF-8
                // bytes of U+00E9, not the byte 0xE9.
                appendUTF8(value, std::stoul(hex, nullptr, 16));
                p += len;
                break;
            }
            default:
                // Unknown escapes stay as written.
                value += '\\';
                value += e;
            }
        }
        tokens_.push_back({Token::Type::string, value, line_});
        return p + 1;
    }

    std::string s_;
    std::vector<Token> tokens_;
    int line_ = 1;
    // Newlines before this offset are already in linesCounted_. Offsets given to lineOf must not
    // go backwards, or the count would be too high for them.
    std::size_t lineCountedTo_ = 0;
    int linesCounted_ = 1;
};

} // namespace

// The temporary Lexer suits a single run, which moves its tokens out.
std::vector<Token> tokenize(std::string_view source) {
    return Lexer(normalizeNewlines(source)).run();
}

} // namespace quillora::platform::llm::jinja
