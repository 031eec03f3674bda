/*
 * Drives four OCR and speech clients through error replies, unreadable replies and privacy mode,
 * then searches the captured log and the collected exception texts for the credentials and the
 * token. The clients talk to one local server, and the two Baidu clients share one token cache
 * under the same key pair. Replies must be set up before the round that uses them, and the search
 * comes last so that it covers every round.
 */
#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Engines/Auxiliary/BaiduOCRService.hpp"
#include "core/Engines/Auxiliary/BaiduTTSService.hpp"
#include "core/Engines/Auxiliary/TencentOCRService.hpp"
#include "core/Engines/Auxiliary/YoudaoTTSService.hpp"
#include "core/Logging/Log.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using test::LoopbackServer;
using test::Reply;

namespace {

// Values that occur nowhere else, so a hit can only be a leak.
const std::vector<std::string> secrets = {"BDKEYzq81",   "BDSECRETzq82", "24.TOKENzq83",
                                          "TCIDzq84",    "TCSECRETzq85", "YDAPPzq86",
                                          "YDSECRETzq87"};

} // namespace

TEST(AuxServiceSecrecy, noCredentialOrTokenReachesALogLineOrAnErrorText) {
    test::ScopedLogCapture capture;
    LoopbackServer server;
    ManualClock clock;
    BaiduOAuth oauth{server.baseURL(), clock};
    NetworkService& session = NetworkService::session();
    const ConsentCallback allow = [](const std::string&, std::stop_token) { return true; };

    BaiduOCRService baiduOCR(test::fixedCredential("BDKEYzq81|BDSECRETzq82"), session,
                             server.baseURL(), oauth);
    TencentOCRService tencentOCR(test::fixedCredential("TCIDzq84|TCSECRETzq85"), session,
                                 server.baseURL(), clock);
    YoudaoTTSService youdaoTTS(test::fixedCredential("YDAPPzq86|YDSECRETzq87"), session,
                               server.baseURL());
    BaiduTTSService baiduTTS(test::fixedCredential("BDKEYzq81|BDSECRETzq82"), session,
                             server.baseURL(), oauth);

    std::vector<std::string> errorTexts;
    // Keeps the text of a failure and lets the run go on, so one client's exception does not stop
    // the others.
    auto attempt = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            errorTexts.emplace_back(e.what());
        }
    };
    auto everyClient = [&] {
        attempt([&] { baiduOCR.recognize("png", allow); });
        attempt([&] { tencentOCR.recognize("png", allow); });
        attempt([&] { youdaoTTS.synthesize("你好", "zh", allow); });
        attempt([&] { baiduTTS.synthesize("你好", allow); });
    };

    // The services answer with their errors, then with garbage, then fail outright.
    server.enqueue("POST", "/oauth/2.0/token", Reply::json(401, R"({"error":"invalid_client"})"));
    for (const char* path : {"/", "/ttsapi"})
        server.enqueue("POST", path, Reply::json(403, "{}"));
    everyClient();
    // From here on the token request succeeds, so the token itself is in play and the Baidu
    // clients get as far as their own endpoints.
    server.on("POST", "/oauth/2.0/token",
              Reply::json(200, R"({"access_token":"24.TOKENzq83","expires_in":7200})"));
    for (const char* path : {"/rest/2.0/ocr/v1/general_basic", "/", "/ttsapi", "/text2audio"})
        server.enqueue("POST", path, Reply::text(200, "<html>busy</html>", "text/html"));
    everyClient();
    for (const char* path : {"/rest/2.0/ocr/v1/general_basic", "/", "/ttsapi", "/text2audio"})
        server.enqueue(
            "POST", path,
            Reply::json(200, R"({"error_code":110,"Response":{"Error":{"Message":"m"}}})"));
    everyClient();
    {
        test::ScopedPrivacyMode privacy;
        // The announced 7200 seconds are served for 3600, so two hours are well past the expiry.
        clock.advance(std::chrono::hours(2)); // the token must be fetched again, and is refused
        everyClient();
    }
    // Four clients in four rounds make 16 calls, so 16 texts mean that each call failed with an
    // exception.
    ASSERT_GE(errorTexts.size(), 16u);

    const std::string logged = capture.sink().allText();
    for (const auto& secret : secrets) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in the log:\n" << logged;
        for (const auto& text : errorTexts)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
    }
    // Without this check the search could pass simply because nothing was sent.
    EXPECT_GT(server.requestCount(), 8u) << "the requests did go out";
}
