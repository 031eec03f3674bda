/*
 * Maps bytes to printable code points and back through one pair of lookup tables. Encoding looks
 * up each byte and writes its character as UTF-8; decoding reads UTF-8 characters, maps those of
 * the alphabet to their byte and copies the rest unchanged. Both directions use the same tables,
 * which are filled together so that they stay inverse.
 */
#include "platform/llm/tokenizer/ByteLevel.hpp"

namespace quillora::platform::llm {
namespace {

struct Tables {
    std::array<char32_t, 256> charOfByte{};
    // Code points of the alphabet all lie below U+0144.
    std::array<std::int16_t, 0x144> byteOfChar{};

    Tables() {
        // -1 marks code points that stand for no byte, such as U+0020.
        byteOfChar.fill(-1);
        char32_t next = 0x100;
        for (int b = 0; b < 256; ++b) {
            bool printable =
                (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            // Bytes outside the printable ranges take the next free code point in byte order: 0x00
            // becomes U+0100, space (0x20) U+0120 and the last one, 0xAD, U+0143, which is why
            // byteOfChar has 0x144 entries.
            char32_t c = printable ? static_cast<char32_t>(b) : next++;
            charOfByte[b] = c;
            byteOfChar[c] = static_cast<std::int16_t>(b);
        }
    }
};

const Tables& tables() {
    // Built on the first call; C++ makes that initialisation happen once even with several
    // threads.
    static const Tables t;
    return t;
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

char32_t ByteLevel::charForByte(std::uint8_t byte) {
    return tables().charOfByte[byte];
}

std::optional<std::uint8_t> ByteLevel::byteForChar(char32_t c) {
    const auto& t = tables();
    if (c >= t.byteOfChar.size() || t.byteOfChar[c] < 0) return std::nullopt;
    return static_cast<std::uint8_t>(t.byteOfChar[c]);
}

std::string ByteLevel::encode(std::string_view bytes) {
    std::string out;
    // Alphabet characters lie below U+0800 and take at most two bytes, so this is enough.
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes)
        appendUTF8(out, charForByte(b));
    return out;
}

void ByteLevel::decodeAppend(std::string_view token, std::string& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(token.data());
    std::size_t n = token.size(), i = 0;
    while (i < n) {
        // Vocabulary strings are valid UTF-8 (they come from JSON); an odd byte is kept as is.
        std::size_t len = s[i] < 0x80           ? 1
                          : (s[i] >> 5) == 0x6  ? 2
                          : (s[i] >> 4) == 0xE  ? 3
                          : (s[i] >> 3) == 0x1E ? 4
                                                : 1;
        // A sequence cut off by the end of the string is read as single bytes, which keeps the
        // reads below inside the token.
        if (i + len > n) len = 1;
        char32_t c = len == 1   ? s[i]
                     : len == 2 ? ((s[i] & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)
                     : len == 3
                         ? ((s[i] & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)
                         : ((s[i] & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                               ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
        // The bytes C4 A0 give (4 << 6) | 0x20 = U+0120, which maps back to a space.
        if (auto b = byteForChar(c)) {
            bytes.push_back(static_cast<char>(*b));
        } else {
            bytes.append(token.substr(i, len));
        }
        i += len;
    }
}

} // namespace quillora::platform::llm
