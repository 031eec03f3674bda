/*
 * Checks the fixed table of OCR and speech services, the splitting of bar-separated credentials
 * and the reading of an image size from raw PNG bytes. The table tests compare whole rows in order
 * and look rows up by identifier. The credential tests hand the client a provider callback, which
 * it calls to get the text it splits. None of the tests needs a server or shares state with
 * another.
 */
#include "core/Engines/Auxiliary/AuxServiceCatalog.hpp"
#include "core/Engines/Auxiliary/AuxServiceClient.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "tests/support/EngineTestSupport.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using Category = AuxServiceDescriptor::Category;
using Labels = std::vector<std::string>;

TEST(AuxServiceCatalog, holdsTheRecognitionAndSpeechRowsInOrder) {
    const std::vector<AuxServiceDescriptor> ocr = {
        {"ocr.baidu", "百度 OCR", Category::ocr, {"API Key", "Secret Key"}},
        {"ocr.tencent", "腾讯 OCR", Category::ocr, {"SecretId", "SecretKey"}},
    };
    const std::vector<AuxServiceDescriptor> tts = {
        {"tts.youdao", "有道语音", Category::tts, {"应用 ID", "应用密钥"}},
        {"tts.baidu", "百度语音", Category::tts, {"API Key", "Secret Key"}},
    };
    EXPECT_EQ(AuxServiceCatalog::ocr(), ocr);
    EXPECT_EQ(AuxServiceCatalog::tts(), tts);
}

TEST(AuxServiceCatalog, findsARowByItsExactIdentifierOnly) {
    EXPECT_EQ(AuxServiceCatalog::descriptor("tts.baidu"), AuxServiceCatalog::tts()[1]);
    EXPECT_EQ(AuxServiceCatalog::descriptor("ocr.tencent"), AuxServiceCatalog::ocr()[1]);
    // Lookup neither folds case nor trims, so "OCR.BAIDU" and " ocr.baidu" miss, and a miss is an
    // empty optional instead of an exception.
    for (const char* miss :
         {"ocr.system", "tts.system", "OCR.BAIDU", " ocr.baidu", "ocr.baidu ", ""})
        EXPECT_EQ(AuxServiceCatalog::descriptor(miss), std::nullopt) << miss;
}

TEST(AuxServiceCategory, rawValuesAreExact) {
    EXPECT_EQ(auxServiceCategoryFromRaw("ocr"), Category::ocr);
    EXPECT_EQ(auxServiceCategoryFromRaw("tts"), Category::tts);
    for (const char* miss : {"OCR", "Tts", "speech", ""})
        EXPECT_EQ(auxServiceCategoryFromRaw(miss), std::nullopt) << miss;
    EXPECT_EQ(toRaw(Category::tts), "tts");
}

TEST(AuxServiceCredential, splitsAtEveryBarAndNeedsTwoFields) {
    // What counts is the number of bars, not the content: "|" splits into two empty strings and
    // passes, while a text without a bar is refused as a missing key.
    const std::vector<std::pair<std::string, Labels>> accepted = {
        {"key|secret", {"key", "secret"}},
        {"key|", {"key", ""}},
        {"|secret", {"", "secret"}},
        {"|", {"", ""}},
        {" key | secret ", {" key ", " secret "}},
        {"id|key|ap-shanghai|more", {"id", "key", "ap-shanghai", "more"}},
    };
    for (const auto& [credential, fields] : accepted)
        EXPECT_EQ(AuxServiceClient::credentialFields(test::fixedCredential(credential)), fields)
            << credential;

    for (std::optional<std::string> refused :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("only-one-field")})
        EXPECT_EQ(test::cloudError(
                      [&] { AuxServiceClient::credentialFields(test::fixedCredential(refused)); }),
                  CloudEngineError::missingKey())
            << refused.value_or("<none>");
    EXPECT_EQ(test::cloudError([] { AuxServiceClient::credentialFields(nullptr); }),
              CloudEngineError::missingKey());
}

TEST(AuxServiceCredential, readsTheProviderOnce) {
    int calls = 0;
    AuxServiceClient::credentialFields([&]() -> std::optional<std::string> {
        ++calls;
        return "a|b";
    });
    EXPECT_EQ(calls, 1);
}

TEST(AuxServiceClient, readsThePixelSizeFromAPNGHeader) {
    // The length 24 is passed because the literal holds zero bytes; without it the string would
    // end at the first one. The last eight bytes are the big-endian width and height: 0x0280 is
    // 640 and 0x01e0 is 480.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x80\0\0\x01\xe0", 24);
    EXPECT_EQ(AuxServiceClient::pngImageSize(png), (Size{640, 480}));
    EXPECT_EQ(AuxServiceClient::pngImageSize(png.substr(0, 23)), std::nullopt);
    std::string jpeg = png;
    jpeg[1] = 'J';
    EXPECT_EQ(AuxServiceClient::pngImageSize(jpeg), std::nullopt);
    std::string zeroWide = png;
    // Bytes 18 and 19 are the low half of the width, and the high half is already zero, so the
    // width becomes 0.
    zeroWide[18] = zeroWide[19] = '\0';
    EXPECT_EQ(AuxServiceClient::pngImageSize(zeroWide), std::nullopt);
}
