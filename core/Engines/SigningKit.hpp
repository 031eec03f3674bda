#pragma once

#include <string>
#include <string_view>

namespace quillora {

// The digests that signed cloud requests are built from (OpenSSL). Byte strings travel as
// std::string; texts are used as their UTF-8 bytes. Hex output is lower case, Base64 is the
// standard alphabet with padding. Pure functions, safe from any thread.
struct SigningKit {
    static std::string sha256Hex(std::string_view bytes);
    // The 32 raw bytes of HMAC-SHA256(key, message).
    static std::string hmacSHA256(std::string_view key, std::string_view message);
    static std::string hmacSHA256Hex(std::string_view key, std::string_view message);
    // Base64 of the 20-byte HMAC-SHA1(key, message).
    static std::string hmacSHA1Base64(std::string_view key, std::string_view message);
    // Lower-case hex MD5 (Baidu's request signature).
    static std::string md5Hex(std::string_view bytes);
    static std::string hex(std::string_view bytes);
};

} // namespace quillora
