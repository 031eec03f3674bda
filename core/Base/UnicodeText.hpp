#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Character-level text work over ICU. Every function takes and returns UTF-8; invalid byte
// sequences read as U+FFFD, so no input makes these fail.
namespace unicode {

// The "white space and newlines" set: the Unicode separators (Zs, Zl, Zp), tab, U+000A-U+000D
// and U+0085.
bool isWhitespaceOrNewline(char32_t c);
// Only the line breaks of that set: U+000A-U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t c);

// Removes the characters of the set above from both ends.
std::string trimmed(std::string_view text);
// Removes horizontal white space (the set above without its line breaks: spaces and tabs)
// from both ends, one user-perceived character at a time: a space that carries a combining
// mark is a character of its own and stays. Looks only at the ends, so it costs nothing
// extra on long text.
std::string_view trimmedHorizontally(std::string_view text);
// True when the text is empty or holds only characters of the set.
bool isBlank(std::string_view text);

// User-perceived characters (extended grapheme clusters): "é" written with a combining accent,
// a flag, or a family emoji each count as one.
std::size_t graphemeCount(std::string_view text);
std::vector<std::string> graphemes(std::string_view text);
// The first `count` grapheme clusters (all of them when there are fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);

// Unicode scalar values; an invalid sequence gives U+FFFD.
std::u32string codepoints(std::string_view text);
std::string fromCodepoints(std::u32string_view codepoints);

// Canonical composition (NFC).
std::string nfc(std::string_view text);
// Full case folding, for caseless comparison ("Straße" and "STRASSE" fold alike).
std::string caseFolded(std::string_view text);
// Locale-independent full lower-case mapping.
std::string lowercased(std::string_view text);

bool isValidUTF8(std::string_view bytes);
// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string lossyUTF8(std::string_view bytes);

} // namespace unicode
} // namespace quillora
