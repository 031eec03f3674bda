#include "core/ImageTranslation/BatchTranslationCodec.hpp"

#include "core/Base/UnicodeText.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace quillora::BatchTranslationCodec {

namespace {

constexpr std::u32string_view terminators = U".)、。:：）．";
constexpr std::size_t maxNumberLength = 4;

struct NumberedLine {
    int number = 0;
    std::string rest;
};

std::string trimmedText(std::string_view text) {
    return std::string(unicode::trimmedHorizontally(text));
}

// One trimmed reply line as an entry number and its text, or absent when it is not numbered.
// Digits of every script are collected (so that "２." is seen and refused, not misread as a
// continuation that starts with text), but only ASCII digits make an entry number.
std::optional<NumberedLine> parseNumberedLine(std::string_view line) {
    const std::u32string chars = unicode::codepoints(line);
    std::size_t length = 0;
    while (length < chars.size() && length < maxNumberLength &&
           u_getNumericValue(static_cast<UChar32>(chars[length])) != U_NO_NUMERIC_VALUE)
        ++length;
    if (length == 0) return std::nullopt;
    if (!std::all_of(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(length),
                     [](char32_t c) { return c >= U'0' && c <= U'9'; }))
        return std::nullopt;
    if (length == chars.size()) return std::nullopt; // a bare number is no entry
    if (terminators.find(chars[length]) == std::u32string_view::npos) return std::nullopt;
    int number = 0;
    for (std::size_t i = 0; i < length; ++i)
        number = number * 10 + static_cast<int>(chars[i] - U'0');
    return NumberedLine{number, trimmedText(unicode::fromCodepoints(
                                    std::u32string_view(chars).substr(length + 1)))};
}

void appendTo(std::optional<std::string>& slot, const std::string& text) {
    if (slot) {
        *slot += " ";
        *slot += text;
    } else {
        slot = text;
    }
}

} // namespace

std::string encode(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\n';
        std::string text = texts[i];
        std::replace(text.begin(), text.end(), '\n', ' ');
        out += std::to_string(i + 1) + ". " + text;
    }
    return out;
}

std::optional<std::vector<std::string>> decode(std::string_view reply, int count) {
    if (count < 1) return std::nullopt;
    std::vector<std::optional<std::string>> slots(static_cast<std::size_t>(count));
    std::optional<int> current;
    std::size_t start = 0;
    while (start <= reply.size()) {
        // A carriage return and the line feed after it are one character: no split there.
        std::size_t end = reply.find('\n', start);
        while (end != std::string_view::npos && end > 0 && reply[end - 1] == '\r')
            end = reply.find('\n', end + 1);
        if (end == std::string_view::npos) end = reply.size();
        const std::string line = trimmedText(reply.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        const std::optional<NumberedLine> numbered = parseNumberedLine(line);
        if (numbered && numbered->number >= 1 && numbered->number <= count) {
            appendTo(slots[static_cast<std::size_t>(numbered->number - 1)], numbered->rest);
            current = numbered->number;
        } else if (current) {
            appendTo(slots[static_cast<std::size_t>(*current - 1)], line);
        }
    }
    std::vector<std::string> texts;
    texts.reserve(slots.size());
    for (const std::optional<std::string>& slot : slots) {
        std::string text = slot ? trimmedText(*slot) : std::string();
        if (text.empty()) return std::nullopt;
        texts.push_back(std::move(text));
    }
    return texts;
}

} // namespace quillora::BatchTranslationCodec
