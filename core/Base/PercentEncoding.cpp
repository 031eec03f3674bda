/*
 * Converts between raw bytes and percent-encoded text one byte at a time; formURLEncode() builds
 * its pairs from percentEncode().
 */
#include "core/Base/PercentEncoding.hpp"

#include "core/Base/UnicodeText.hpp"

namespace quillora {

std::string percentEncode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Three output bytes for each input byte is the worst case, so the string never grows again.
    out.reserve(text.size() * 3);
    // Unsigned, because a negative char would index outside the hex table. "é" is C3 A9 and
    // becomes %C3%A9.
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" too near the end yields -1 here instead of reading past the text.
        const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // The loop's own step skips the third character: "%41" gives 4 * 16 + 1 = 65, "A".
        i += 2;
    }
    // Checked only on the full result, as one character may span several escapes: %C3 alone fails,
    // %C3%A9 passes.
    if (!unicode::isValidUTF8(out)) return std::nullopt;
    return out;
}

std::string formURLEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // The "=" makes even an empty pair leave text behind, so the separator is right from the
        // second field on.
        if (!out.empty()) out += '&';
        out += percentEncode(name);
        out += '=';
        out += percentEncode(value);
    }
    return out;
}

} // namespace quillora
