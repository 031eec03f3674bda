/*
 * Computes the digests, keyed hashes, salts and timestamps that go into signed requests. Two
 * file-local helpers return the raw bytes from OpenSSL in a std::string, and the public methods
 * turn them into hex or Base64 or pass them on raw. A failing OpenSSL call in those helpers throws
 * std::runtime_error, whereas randomUUID switches to a second generator and still returns a value.
 */
#include "core/Engines/SigningKit.hpp"

#include "core/Base/Base64.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace quillora {
namespace {

std::string digest(const char* name, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The fetched digest is a counted reference owned here, so both ways out release it;
    // EVP_MD_free accepts the null of a failed fetch.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    // The default provider always has these digests; failing here means a broken OpenSSL.
    if (!md || EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) {
        EVP_MD_free(md);
        throw std::runtime_error("OpenSSL digest unavailable");
    }
    EVP_MD_free(md);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string hmac(const char* name, std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Every name but "SHA1" selects SHA-256. These two objects belong to OpenSSL, so unlike the
    // fetched one in digest they are not freed.
    const EVP_MD* md = name == std::string_view("SHA1") ? EVP_sha1() : EVP_sha256();
    // HMAC() with an empty key still needs a valid pointer.
    static const unsigned char empty = 0;
    const void* k = key.empty() ? static_cast<const void*>(&empty) : key.data();
    if (!HMAC(md, k, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length))
        throw std::runtime_error("OpenSSL HMAC unavailable");
    return std::string(reinterpret_cast<char*>(out), length);
}

} // namespace

std::string SigningKit::hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The bytes are read as unsigned so that 0xAF gives the indexes 10 and 15, "af"; a negative
    // char would index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string SigningKit::sha256Hex(std::string_view bytes) {
    return hex(digest("SHA256", bytes));
}
std::string SigningKit::md5Hex(std::string_view bytes) {
    return hex(digest("MD5", bytes));
}
std::string SigningKit::hmacSHA256(std::string_view key, std::string_view message) {
    return hmac("SHA256", key, message);
}
std::string SigningKit::hmacSHA256Hex(std::string_view key, std::string_view message) {
    return hex(hmacSHA256(key, message));
}
std::string SigningKit::hmacSHA1Base64(std::string_view key, std::string_view message) {
    return base64::encode(hmac("SHA1", key, message));
}

std::string SigningKit::randomUUID() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Seeded once per thread, at that thread's first failure; a separate engine for each
        // thread needs no lock.
        static thread_local std::mt19937_64 fallback{std::random_device{}()};
        for (auto& b : bytes)
            b = static_cast<unsigned char>(fallback());
    }
    // The high half of byte 6 becomes the version 4, and the top two bits of byte 8 become the
    // variant 10: 0xFF turns into 0x4F and 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string SigningKit::utc(std::chrono::system_clock::time_point time, UTCFormat format) {
    using namespace std::chrono;
    // Rounding is toward the past even before 1970: half a second before the epoch becomes
    // 23:59:59 of 1969-12-31. The time of day below is therefore never negative.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day ymd(day);
    const hh_mm_ss clock(seconds - day);
    const int y = static_cast<int>(ymd.year());
    const unsigned mo = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    const int h = static_cast<int>(clock.hours().count());
    const int mi = static_cast<int>(clock.minutes().count());
    const int s = static_cast<int>(clock.seconds().count());
    char text[40] = {};
    switch (format) {
    case UTCFormat::dateTime:
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
        break;
    case UTCFormat::compactDateTime:
        std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", y, mo, d, h, mi, s);
        break;
    case UTCFormat::date:
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, mo, d);
        break;
    }
    return text;
}

} // namespace quillora
