/*
 * Checks the building blocks of signed requests: digests, percent encoding, nonces, UTC time
 * stamps and the host taken from an endpoint. A signature matches only if both sides form the same
 * bytes, so the tests compare exact strings, with non-ASCII text among the inputs.
 */
#include "core/Engines/SigningKit.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "tests/support/ForeignTimeZone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

using namespace quillora;

// Reference values: FIPS 180-2 ("abc"), RFC 4231 test case 2, RFC 2202 test case 2, and for the
// UTF-8 cases Python's hashlib/hmac, e.g.
//   python3 -c 'import
//   hmac,hashlib;print(hmac.new("密钥".encode(),"机器翻译".encode(),hashlib.sha256).hexdigest())'
TEST(SigningKit, digestsMatchPublishedAndIndependentValues) {
    EXPECT_EQ(SigningKit::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SigningKit::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SigningKit::md5Hex("翻译"), "8b3607d0f4181a3cb6ffdccf7185f09b");
    EXPECT_EQ(SigningKit::hmacSHA256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The raw form is 32 bytes, half the length of the 64 hex digits, and is what a chained HMAC
    // would take as its next key.
    EXPECT_EQ(SigningKit::hmacSHA256("Jefe", "what do ya want for nothing?").size(), 32u);
    // Base64 is taken over the 20 raw bytes, which gives 28 characters; encoding the hex text
    // would give a longer string.
    EXPECT_EQ(SigningKit::hmacSHA1Base64("Jefe", "what do ya want for nothing?"),
              "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    EXPECT_EQ(SigningKit::hmacSHA1Base64("", "机器翻译"), "VEafIrBnrK1pGikjm5YivvNNxi0=")
        << "an empty key is defined";
    EXPECT_EQ(SigningKit::hmacSHA256Hex("密钥", "机器翻译"),
              "246ddfa26854fe6218802efba0bc8f0f640c4df1b9ad447bf654cd1838945b2b");
}

TEST(PercentEncoding, encodesEverythingButTheUnreservedCharacters) {
    EXPECT_EQ(percentEncode("zh-Hans_1.~"), "zh-Hans_1.~");
    // A space becomes %20 and not "+", and a literal "+" becomes %2B, since a form decoder would
    // read it as a space.
    EXPECT_EQ(percentEncode("a b+c&d=e/f?"), "a%20b%2Bc%26d%3De%2Ff%3F");
    // Escapes are made byte by byte in UTF-8, so each of these characters turns into three.
    EXPECT_EQ(percentEncode("你好"), "%E4%BD%A0%E5%A5%BD");
    EXPECT_EQ(formURLEncode({{"q", "1+1 = 2"}, {"to", "zh-Hans"}}), "q=1%2B1%20%3D%202&to=zh-Hans");
}

TEST(SigningKit, saltsAndNoncesAreFreshCanonicalUpperCaseVersion4UUIDs) {
    // The fixed 4 is the version digit and [89AB] the variant bits. regex_match must cover the
    // whole string, so braces or lower-case digits would fail.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string made = SigningKit::randomUUID();
        EXPECT_TRUE(std::regex_match(made, uuid)) << made;
        seen.insert(made);
    }
    // The set drops duplicates, so a repeated value would leave fewer than 100.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SigningKit, signingTimesAreWholeSecondsOfTheUTCDayWhateverTheMachinesZone) {
    // UTC+8: local time is already the next day at 16:00 UTC.
    test::ForeignTimeZone zone("Asia/Shanghai");
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    using F = SigningKit::UTCFormat;
    using Time = std::chrono::system_clock::time_point;
    struct Case {
        Time time;
        F format;
        std::string expected;
    };
    // Pairs on either side of midnight pin down the day: 1551139199 is the last second of 25
    // February and 1551139200 the first of the 26th. The value -1 checks times before 1970, and
    // 951782400 the leap day of 2000.
    const std::vector<Case> cases = {
        {Time(seconds(1456231584)), F::dateTime, "2016-02-23T12:46:24Z"},
        // The fraction is dropped, never rounded up into the next day.
        {Time(milliseconds(1456272000999)), F::dateTime, "2016-02-24T00:00:00Z"},
        {Time(seconds(1585729085)), F::compactDateTime, "20200401T081805Z"},
        {Time(milliseconds(1585699199999)), F::compactDateTime, "20200331T235959Z"},
        {Time(seconds(1585699200)), F::compactDateTime, "20200401T000000Z"},
        {Time(seconds(0)), F::date, "1970-01-01"},
        {Time(seconds(-1)), F::date, "1969-12-31"},
        {Time(seconds(1551113065)), F::date, "2019-02-25"}, // 00:44 on the 26th in Shanghai
        {Time(seconds(1551139199)), F::date, "2019-02-25"},
        {Time(seconds(1551139200)), F::date, "2019-02-26"},
        {Time(seconds(951782400)), F::date, "2000-02-29"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SigningKit::utc(c.time, c.format), c.expected) << c.expected;
}

TEST(EndpointURL, theHostOfAnEndpointIsWhatTheHostHeaderCarries) {
    // A port is kept even when it is the default 443, while path, query and fragment are cut off.
    // "host?x=1" shows that the host may end without a slash, and the last case that a scheme is
    // optional.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://tmt.tencentcloudapi.com", "tmt.tencentcloudapi.com"},
        {"http://127.0.0.1:8080", "127.0.0.1:8080"},
        {"https://ocr.tencentcloudapi.com/", "ocr.tencentcloudapi.com"},
        {"https://host:443/path?query#fragment", "host:443"},
        {"https://host?x=1", "host"},
        {"host.example", "host.example"},
    };
    for (const auto& [endpoint, host] : cases)
        EXPECT_EQ(EndpointURL::hostOf(endpoint), host) << endpoint;
}
