#include "core/Engines/SigningKit.hpp"
#include "core/Base/PercentEncoding.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(SigningKit::hmacSHA256("Jefe", "what do ya want for nothing?").size(), 32u);
    EXPECT_EQ(SigningKit::hmacSHA1Base64("Jefe", "what do ya want for nothing?"),
              "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    EXPECT_EQ(SigningKit::hmacSHA1Base64("", "机器翻译"), "VEafIrBnrK1pGikjm5YivvNNxi0=")
        << "an empty key is defined";
    EXPECT_EQ(SigningKit::hmacSHA256Hex("密钥", "机器翻译"),
              "246ddfa26854fe6218802efba0bc8f0f640c4df1b9ad447bf654cd1838945b2b");
}

TEST(PercentEncoding, encodesEverythingButTheUnreservedCharacters) {
    EXPECT_EQ(percentEncode("zh-Hans_1.~"), "zh-Hans_1.~");
    EXPECT_EQ(percentEncode("a b+c&d=e/f?"), "a%20b%2Bc%26d%3De%2Ff%3F");
    EXPECT_EQ(percentEncode("你好"), "%E4%BD%A0%E5%A5%BD");
    EXPECT_EQ(formURLEncode({{"q", "1+1 = 2"}, {"to", "zh-Hans"}}), "q=1%2B1%20%3D%202&to=zh-Hans");
}
