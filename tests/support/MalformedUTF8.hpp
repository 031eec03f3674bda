#pragma once

#include <string>
#include <vector>

namespace quillora::test {

// Byte sequences that are not UTF-8, each with the text it reads as: one U+FFFD for every
// maximal part of a sequence that cannot be completed, the bytes after it read afresh.
struct MalformedUTF8 {
    const char* what;
    std::string bytes;
    std::string decoded;
};

inline const std::vector<MalformedUTF8>& malformedUTF8() {
    static const std::string r = "\uFFFD";
    static const std::vector<MalformedUTF8> cases = {
        {"a lone continuation byte", "\x80", r},
        {"a byte that never starts a sequence", "\xFF", r},
        {"an overlong slash in two bytes", "\xC0\xAF", r + r},
        {"an overlong slash in three bytes", "\xE0\x80\xAF", r + r + r},
        {"an overlong slash in four bytes", "\xF0\x80\x80\xAF", r + r + r + r},
        {"a UTF-16 surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"an old five-byte form", "\xF8\x88\x80\x80\x80", r + r + r + r + r},
        {"a character cut after two of its three bytes", "\xE4\xB8", r},
        {"an emoji cut after three of its four bytes", "\xF0\x9F\x98", r},
        {"a lead byte followed by an ASCII letter",
         "\xC3"
         "A",
         r + "A"},
    };
    return cases;
}

} // namespace quillora::test
