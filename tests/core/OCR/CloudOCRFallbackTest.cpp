// The cloud recognition behind the on-device recogniser, against a loopback server speaking
// Baidu's and Tencent's wire protocols.
#include "core/OCR/CloudOCRFallback.hpp"

#include "core/Privacy/SecretStore.hpp"
#include "tests/support/HeldSecretStore.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

using namespace quillora;
using test::LoopbackServer;
using test::Reply;

namespace {

// The length 24 is given because the literal holds NUL bytes; without it the string would end
// after the 8-byte signature. The bytes stop after the width and height, both 16, so there is no
// pixel data.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10", 24);
constexpr const char* kTokenPath = "/oauth/2.0/token";
constexpr const char* kBaiduPath = "/rest/2.0/ocr/v1/general_basic";

Reply baiduWords(std::vector<std::string> words) {
    // Starting from array() keeps an empty word list as [] in the reply; a default json value
    // would be written as null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : words)
        list.push_back({{"words", w}});
    return Reply::json(200, nlohmann::json{{"words_result", list}}.dump());
}

Reply tencentLines(std::vector<std::string> lines) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& l : lines)
        list.push_back({{"DetectedText", l}});
    return Reply::json(200, nlohmann::json{{"Response", {{"TextDetections", list}}}}.dump());
}

class CloudOCRFallbackTest : public testing::Test {
protected:
    // Both services have a credential and the token route answers in each test, so a test that
    // wants a service skipped has to disable it or take its secret away.
    void SetUp() override {
        secrets->setSecret("bd-key|bd-secret", "ocr.baidu");
        secrets->setSecret("AKIDtc|tc-secret", "ocr.tencent");
        server.on("POST", kTokenPath,
                  Reply::json(200, R"({"access_token":"24.token","expires_in":2592000})"));
    }

    // Each call builds a new object, but the lambdas read the fixture's members when they run, so
    // a test can change privacy, enabled or allow between two calls.
    CloudOCRFallback fallback() {
        return CloudOCRFallback({[this] { return privacy; },
                                 [this](const std::string& id) { return enabled.count(id) > 0; }},
                                secrets,
                                [this](const std::string& name, std::stop_token) {
                                    // The name is noted before the answer is given, so a refused
                                    // question is listed too.
                                    asked.push_back(name);
                                    return allow;
                                },
                                NetworkService::session(),
                                {server.baseURL(), &oauth, server.baseURL()});
    }

    // One server plays both services, and the path tells them apart: Tencent's requests go to "/",
    // Baidu's to the two paths above. It must stay declared before oauth, whose initialiser reads
    // its address.
    LoopbackServer server;
    BaiduOAuth oauth{server.baseURL()};
    std::shared_ptr<test::HeldSecretStore> secrets = std::make_shared<test::HeldSecretStore>();
    bool privacy = false;
    bool allow = true;
    std::set<std::string> enabled;
    // Holds the display names from the consent question in the order asked, not ids such as
    // "ocr.baidu".
    std::vector<std::string> asked;
};

} // namespace

TEST_F(CloudOCRFallbackTest, baiduAnswersFirstAfterTheConsentQuestion) {
    test::ScopedLogCapture log;
    enabled = {"ocr.baidu", "ocr.tencent"};
    server.on("POST", kBaiduPath, baiduWords({"第一行", "second"}));
    EXPECT_EQ(fallback().recognize(kPNG), "第一行\nsecond");
    EXPECT_EQ(asked, std::vector<std::string>{"百度 OCR"});
    EXPECT_NE(log.sink().allText().find("云端 OCR 回退命中：百度"), std::string::npos);
    for (const auto& r : server.requests())
        EXPECT_NE(r.path, "/") << "Tencent was not asked";
}

TEST_F(CloudOCRFallbackTest, anEmptyOrFailedBaiduAnswerMovesOnToTencent) {
    enabled = {"ocr.baidu", "ocr.tencent"};
    server.on("POST", "/", tencentLines({"腾讯读出的字"}));
    // Three ways for Baidu to give no text: a valid reply with no words, an HTTP error, and a
    // status 200 whose body carries an error code.
    for (const Reply& baidu : {baiduWords({}), Reply::json(500, "{}"),
                               Reply::json(200, R"({"error_code":17,"error_msg":"limit"})")}) {
        server.enqueue("POST", kBaiduPath, baidu);
        // The list grows with each call, so without this the second round would compare four names
        // with two.
        asked.clear();
        EXPECT_EQ(fallback().recognize(kPNG), "腾讯读出的字");
        EXPECT_EQ(asked, (std::vector<std::string>{"百度 OCR", "腾讯 OCR"}));
    }
    // Without a Baidu credential nothing goes to Baidu at all.
    secrets->setSecret(std::nullopt, "ocr.baidu");
    // The earlier rounds did reach Baidu, and their requests would fail the path check below.
    server.clearRequests();
    EXPECT_EQ(fallback().recognize(kPNG), "腾讯读出的字");
    for (const auto& r : server.requests())
        EXPECT_EQ(r.path, "/");
}

TEST_F(CloudOCRFallbackTest, givesNothingWhenNoServiceReadsAnything) {
    enabled = {"ocr.baidu"};
    server.on("POST", kBaiduPath, Reply::json(500, "{}"));
    // Tencent has text ready, so the nullopt below shows that a service which is not enabled is
    // left out even when Baidu fails.
    server.on("POST", "/", tencentLines({"never asked"}));
    EXPECT_EQ(fallback().recognize(kPNG), std::nullopt);
    enabled = {"ocr.tencent"};
    // Now Tencent answers properly but finds no lines, which must give nullopt and not an empty
    // string.
    server.on("POST", "/", tencentLines({}));
    EXPECT_EQ(fallback().recognize(kPNG), std::nullopt);
}

// A keyring that cannot give a credential skips that service, as a missing key does, but says
// so: the caller hears the keyring's sentence and the log names the service.
TEST_F(CloudOCRFallbackTest, aKeyringThatCannotBeReadSkipsTheServiceAndIsSaid) {
    test::ScopedLogCapture log;
    enabled = {"ocr.baidu", "ocr.tencent"};
    server.on("POST", kBaiduPath, baiduWords({"never asked"}));
    server.on("POST", "/", tencentLines({"never asked"}));
    secrets->refuseReads();
    std::string unread;
    EXPECT_EQ(fallback().recognize(kPNG, {}, &unread), std::nullopt);
    EXPECT_EQ(unread, test::unansweredRead);
    // The credential is read before the consent question, so the user is not asked about a service
    // that cannot be used.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(log.sink().allText().find(std::string("云端 OCR 回退未能使用腾讯：") +
                                        test::unansweredRead),
              std::string::npos);
    // A missing key is no keyring failure: nothing is said.
    secrets->refuseReads(false);
    secrets->setSecret(std::nullopt, "ocr.baidu");
    secrets->setSecret(std::nullopt, "ocr.tencent");
    // Still holds the sentence from the refused read, which would hide whether the next call
    // writes one.
    unread.clear();
    EXPECT_EQ(fallback().recognize(kPNG, {}, &unread), std::nullopt);
    EXPECT_EQ(unread, "");
}

TEST_F(CloudOCRFallbackTest, sendsNothingWithoutConsentInPrivacyModeOrWithNothingEnabled) {
    server.on("POST", kBaiduPath, baiduWords({"x"}));
    server.on("POST", "/", tencentLines({"y"}));

    // Credentials, replies and consent are all in place here, so the empty set alone stops the
    // call.
    enabled = {};
    EXPECT_EQ(fallback().recognize(kPNG), std::nullopt);

    enabled = {"ocr.baidu", "ocr.tencent"};
    privacy = true;
    EXPECT_EQ(fallback().recognize(kPNG), std::nullopt);
    // Checked before the refusal below adds a name: neither of the two calls so far reached the
    // question.
    EXPECT_TRUE(asked.empty());

    // A refusal covers the image, not one service: Tencent is not asked after it.
    privacy = false;
    allow = false;
    EXPECT_EQ(fallback().recognize(kPNG), std::nullopt);
    EXPECT_EQ(asked, std::vector<std::string>{"百度 OCR"});

    EXPECT_EQ(fallback().recognize(""), std::nullopt);
    // Counts over all four calls, so not even a token was requested.
    EXPECT_EQ(server.requestCount(), 0u);
}
