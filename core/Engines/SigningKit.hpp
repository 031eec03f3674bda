#pragma once

#include <chrono>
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

    // A random version-4 UUID in canonical upper-case form, 8-4-4-4-12: the salt or nonce of
    // a signed request or a fresh identifier. It only has to differ from every other one; it
    // is no secret.
    static std::string randomUUID();

    // How a signed request writes its time, always in UTC and in whole seconds (a fraction is
    // dropped, never rounded up).
    enum class UTCFormat {
        dateTime,        // "2016-02-23T12:46:24Z"
        compactDateTime, // "20160223T124624Z"
        date,            // "2016-02-23"
    };
    // Civil-from-days arithmetic rather than gmtime: no time zone, no locale on the way.
    static std::string utc(std::chrono::system_clock::time_point time, UTCFormat format);
};

} // namespace quillora
