#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::platform::llm {

// The reversible byte-to-character alphabet of byte-level BPE vocabularies: every byte gets a
// printable code point (printable Latin-1 bytes keep their own value, the 68 others are moved
// to U+0100 and up), so that vocabulary entries are plain strings without control characters.
class ByteLevel {
public:
    // Code point that stands for the byte.
    static char32_t charForByte(std::uint8_t byte);
    // The byte a code point of the alphabet stands for; none for code points outside it.
    static std::optional<std::uint8_t> byteForChar(char32_t c);

    // Each byte of the input replaced by its character, as UTF-8.
    static std::string encode(std::string_view bytes);
    // A vocabulary string back to the bytes it stands for. A character outside the alphabet
    // stands for its own UTF-8 bytes (that is how added tokens with other characters decode).
    static void decodeAppend(std::string_view token, std::string& bytes);
};

} // namespace quillora::platform::llm
