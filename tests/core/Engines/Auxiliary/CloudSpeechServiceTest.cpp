/*
 * Drives the two cloud speech services end to end against a local HTTP server that records
 * requests and plays back scripted replies. A test scripts the server, builds a service through a
 * fixture helper, calls synthesize, then checks the returned bytes or the CloudEngineError and the
 * recorded requests. Youdao signs each form itself, while Baidu first gets a token through the
 * fixture's shared BaiduOAuth, so replies for the token path must be in place before Baidu is
 * expected to speak. Time comes from one manual clock, which makes timestamps and token expiry
 * predictable.
 */
#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Engines/Auxiliary/BaiduTTSService.hpp"
#include "core/Engines/Auxiliary/YoudaoTTSService.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SigningKit.hpp"
#include "core/Engines/YoudaoTranslateEngine.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <cctype>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using test::cloudError;
using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

namespace {

constexpr const char* tokenPath = "/oauth/2.0/token";
const std::string appKey = "yd-tts-app";
const std::string appSecret = "yd-tts-secret";
// Exactly twenty characters, the longest input used here before the signed form of a text starts
// to differ from the text itself.
const std::string twenty = "abcdefghijklmnopqrst";

// An MP3 frame header followed by filler: what both services answer with.
std::string audioBytes(std::size_t size) {
    // The header takes four bytes and resize pads the rest, so size is the total length:
    // audioBytes(201) is 4 header bytes and 197 of filler.
    std::string bytes = "\xff\xf3\x44\xc4";
    bytes.resize(size, '\x55');
    return bytes;
}
// The default of 4096 bytes is well above the length limit that the services apply, so tests that
// are not about length need not think about it.
Reply audio(std::size_t size = 4096) {
    return Reply::text(200, audioBytes(size), "audio/mp3");
}

// Returns the first field with this name after form decoding. A missing field gives a marker
// instead of throwing, so the comparison fails with a readable value.
std::string formField(const RecordedRequest& r, const std::string& name) {
    for (const auto& [k, v] : test::formFields(r.body))
        if (k == name) return v;
    return "<missing>";
}

std::vector<std::string> formNames(const RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& [k, v] : test::formFields(r.body))
        names.push_back(k);
    return names;
}

// Plays Youdao: speaks only for a request whose v3 signature matches what arrived, and
// answers a JSON error note otherwise, as the service does.
Reply youdaoSpeech(const RecordedRequest& r) {
    // Rebuilt from the fields that arrived, not from what the test passed in, so a text damaged by
    // form encoding breaks the signature. Because it shares truncatedInput with the client, a
    // wrong shortening would go unnoticed here; the literal signature in the short-form test
    // covers that.
    const std::string expected =
        SigningKit::sha256Hex(appKey + YoudaoTranslateEngine::truncatedInput(formField(r, "q")) +
                              formField(r, "salt") + formField(r, "curtime") + appSecret);
    // The status stays 200, so the client can only notice the refusal from the JSON content type,
    // which it reports as http(-1).
    if (formField(r, "sign") != expected) return Reply::json(200, R"({"errorCode":"202"})");
    return audio();
}

const ConsentCallback allow = [](const std::string&, std::stop_token) { return true; };

// Each helper call builds a new service, so whatever carries over between two calls lives in the
// fixture: the recorded requests, the clock and the token cache in oauth.
class CloudSpeechTest : public testing::Test {
protected:
    // The credential is one string, app key and secret joined by a bar; nullopt stands for none
    // stored. Tests that need a predictable signature replace the random salt source.
    YoudaoTTSService youdao(std::optional<std::string> credential = appKey + "|" + appSecret,
                            SaltSource salt = &SigningKit::randomUUID) {
        return YoudaoTTSService(test::fixedCredential(std::move(credential)),
                                NetworkService::session(), server.baseURL(), std::move(salt),
                                clock);
    }
    // Passing the fixture's oauth, and not a new one, is what lets separate baidu() calls reuse a
    // token.
    BaiduTTSService baidu(std::optional<std::string> credential = "bd-tts-key|bd-tts-secret") {
        return BaiduTTSService(test::fixedCredential(std::move(credential)),
                               NetworkService::session(), server.baseURL(), oauth);
    }
    // Installs a standing reply, so any number of token requests succeed. The default lifetime is
    // in seconds: 2592000 / 86400 = 30 days.
    void serveBaiduToken(const std::string& token = "24.tts-token", long expiresIn = 2592000) {
        server.on(
            "POST", tokenPath,
            Reply::json(200,
                        nlohmann::json{{"access_token", token}, {"expires_in", expiresIn}}.dump()));
    }

    // Declaration order matters: members are initialised from top to bottom, and oauth needs the
    // server's address and the clock to exist already.
    LoopbackServer server;
    // The extra 750 ms are there to show truncation: 1800000000750 ms must be sent as 1800000000
    // s, where rounding would give 1800000001.
    ManualClock clock{Clock::WallTime(std::chrono::milliseconds(1'800'000'000'750))};
    BaiduOAuth oauth{server.baseURL(), clock};
};

} // namespace

TEST(YoudaoSpeechLanguage, mapsChineseAndEnglishAndPassesTheRest) {
    // Matching is exact and case-sensitive: "EN" and "zh-hant" are not recognised and go through
    // unchanged. No language at all falls back to Chinese, and Traditional shares the code of
    // Simplified.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "zh-CHS"},
        {"zh-Hans", "zh-CHS"},
        {"zh", "zh-CHS"},
        {"zh-Hant", "zh-CHS"},
        {"en", "en"},
        {"en-US", "en"},
        {"en-GB", "en"},
        {"EN", "EN"},
        {"ja", "ja"},
        {"zh-hant", "zh-hant"},
        {"", ""},
    };
    for (const auto& [code, lang] : cases)
        EXPECT_EQ(YoudaoTTSService::langType(code), lang) << code.value_or("<none>");
}

TEST_F(CloudSpeechTest, youdaoPostsASignedFormAndReturnsTheAudio) {
    server.on("POST", "/ttsapi", youdaoSpeech);
    // With salt and clock both fixed, the whole signature can be computed in advance below.
    const auto fixedSalt = [] { return std::string("SALT-TTS"); };
    EXPECT_EQ(youdao(appKey + "|" + appSecret, fixedSalt).synthesize("你好", "en-GB", allow),
              audioBytes(4096));

    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/ttsapi");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    // Comparing the names as a list pins their order and rules out extra or repeated fields.
    EXPECT_EQ(formNames(sent), (std::vector<std::string>{"q", "langType", "appKey", "salt", "sign",
                                                         "signType", "curtime", "format"}));
    EXPECT_EQ(formField(sent, "q"), "你好");
    EXPECT_EQ(formField(sent, "langType"), "en");
    EXPECT_EQ(formField(sent, "appKey"), appKey);
    EXPECT_EQ(formField(sent, "salt"), "SALT-TTS");
    EXPECT_EQ(formField(sent, "curtime"), "1800000000") << "whole seconds, fraction cut off";
    EXPECT_EQ(formField(sent, "sign"),
              SigningKit::sha256Hex(appKey + "你好" + "SALT-TTS" + "1800000000" + appSecret));
    EXPECT_EQ(formField(sent, "signType"), "v3");
    EXPECT_EQ(formField(sent, "format"), "mp3");
    EXPECT_EQ(sent.body.find(appSecret), std::string::npos)
        << "the secret only enters the signature";
}

TEST_F(CloudSpeechTest, youdaoSignsTheShortFormButSendsTheWholeText) {
    server.on("POST", "/ttsapi", youdaoSpeech);
    const auto fixedSalt = [] { return std::string("S"); };
    const std::string credential = appKey + "|" + appSecret;
    // The texts are one of 20 characters, one of 21, and one full of characters that form encoding
    // must escape, including a literal "%20" that must not be decoded twice, and outer whitespace
    // that must not be trimmed.
    for (const std::string& text : {twenty, twenty + "u", std::string("  a+b & c=d%20\n ")}) {
        EXPECT_EQ(youdao(credential, fixedSalt).synthesize(text, std::nullopt, allow).size(), 4096u)
            << text;
        const RecordedRequest sent = server.lastRequest();
        EXPECT_EQ(formField(sent, "q"), text) << "the form decodes to exactly the text";
        EXPECT_EQ(formField(sent, "langType"), "zh-CHS");
    }
    // The second text has 21 characters, so it is signed as its first ten, its length and its last
    // ten: "abcdefghij" + "21" + "lmnopqrstu", which drops only the "k". Written out by hand, this
    // does not depend on truncatedInput.
    EXPECT_EQ(
        formField(server.requests()[1], "sign"),
        SigningKit::sha256Hex(appKey + "abcdefghij21lmnopqrstu" + "S" + "1800000000" + appSecret));
}

TEST_F(CloudSpeechTest, youdaoSaltsEveryRequestAfresh) {
    server.on("POST", "/ttsapi", youdaoSpeech);
    youdao().synthesize("你好", "zh-Hans", allow);
    youdao().synthesize("你好", "zh-Hans", allow);
    const auto requests = server.requests();
    // Stops the test here if a request is missing, since the indexing below would run past the
    // end.
    ASSERT_EQ(requests.size(), 2u);
    const std::string salt = formField(requests[0], "salt");
    EXPECT_EQ(salt.size(), 36u);
    for (std::size_t i = 0; i < salt.size(); ++i) {
        // A UUID in text form is 32 hex digits and four dashes, in groups of 8-4-4-4-12, which
        // puts the dashes at these indexes. The letters must be upper case.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(dash ? salt[i] == '-'
                         : std::isxdigit(static_cast<unsigned char>(salt[i])) &&
                               !std::islower(static_cast<unsigned char>(salt[i])))
            << salt;
    }
    // The clock does not move between the calls, so only the salt can make the two signatures
    // differ.
    EXPECT_NE(salt, formField(requests[1], "salt"));
    EXPECT_NE(formField(requests[0], "sign"), formField(requests[1], "sign"));
}

TEST_F(CloudSpeechTest, baiduPostsTheTextWithTheTokenAlwaysInChinese) {
    serveBaiduToken();
    // 201 bytes is the shortest audio the services accept, as the reply table further down shows.
    server.on("POST", "/text2audio", audio(201));
    EXPECT_EQ(baidu().synthesize("Hello & 你好", allow), audioBytes(201));

    // The token request has to come first, because its answer is a field of the speech form.
    const RecordedRequest token = server.requests().at(0);
    EXPECT_EQ(token.path, tokenPath);
    EXPECT_EQ(token.params.find("client_id")->second, "bd-tts-key");

    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/text2audio");
    EXPECT_EQ(sent.query, "");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    // The language stays "zh" although the text is partly English; synthesize takes no language
    // for Baidu.
    EXPECT_EQ(test::formFields(sent.body),
              (std::vector<std::pair<std::string, std::string>>{{"tex", "Hello & 你好"},
                                                                {"tok", "24.tts-token"},
                                                                {"cuid", "quillora"},
                                                                {"ctp", "1"},
                                                                {"lan", "zh"},
                                                                {"aue", "3"}}));
}

TEST_F(CloudSpeechTest, baiduFetchesOneTokenPerLifetimeAndPerSecretKey) {
    // Queued replies are used up in order, one per token request, so the token found in a speech
    // form tells which fetch it came from.
    server.enqueue("POST", tokenPath,
                   Reply::json(200, R"({"access_token":"24.one","expires_in":7200})"));
    server.enqueue("POST", tokenPath,
                   Reply::json(200, R"({"access_token":"24.two","expires_in":7200})"));
    server.enqueue("POST", tokenPath,
                   Reply::json(200, R"({"access_token":"24.three","expires_in":7200})"));
    server.on("POST", "/text2audio", audio());
    // Reads the speech form: a token request, if there is one, precedes it and so is never the
    // last.
    auto tokenSent = [&] { return formField(server.lastRequest(), "tok"); };

    baidu().synthesize("一", allow);
    baidu().synthesize("二", allow);
    EXPECT_EQ(tokenSent(), "24.one");
    // The token was granted for 7200 s but is already replaced after 3600 s, so the cache gives
    // tokens up before their full lifetime ends.
    clock.advance(std::chrono::hours(1));
    baidu().synthesize("三", allow);
    EXPECT_EQ(tokenSent(), "24.two") << "refetched once the first token expired";
    baidu("bd-tts-key|other-secret").synthesize("四", allow);
    EXPECT_EQ(tokenSent(), "24.three") << "another secret key is not served the cached token";
    // Going back to the first secret finds its token still cached: the fetch for the other secret
    // added an entry and did not overwrite this one.
    baidu().synthesize("五", allow);
    EXPECT_EQ(tokenSent(), "24.two");

    std::size_t tokenRequests = 0;
    // The comparison adds 1 or 0. Five speech calls need three fetches: the first, the one after
    // expiry and the one for the other secret.
    for (const auto& r : server.requests())
        tokenRequests += r.path == tokenPath;
    EXPECT_EQ(tokenRequests, 3u);
}

TEST_F(CloudSpeechTest, audioRepliesAreAcceptedByStatusTypeAndLength) {
    struct Case {
        Reply reply;
        std::optional<CloudEngineError> error; // none: the body is the audio
    };
    // The rows fix the order of the checks. Status comes first: 401 wins over good audio. Then the
    // type: the short err_no note gives http(-1), not emptyResponse. Length is last, and more than
    // 200 bytes are needed, so 201 passes and 200 does not.
    const std::vector<Case> cases = {
        {audio(201), {}},
        {audio(200), CloudEngineError::emptyResponse()},
        {Reply::text(200, "", "audio/mp3"), CloudEngineError::emptyResponse()},
        {Reply::text(200, audioBytes(4096), "application/json"), CloudEngineError::http(-1)},
        {Reply::json(200, R"({"err_no":502,"err_msg":"token invalid"})"),
         CloudEngineError::http(-1)},
        {Reply::text(200, audioBytes(300), "text/json;charset=utf-8"), CloudEngineError::http(-1)},
        {Reply::text(200, audioBytes(300), "audio/JSON"), {}}, // the test is case-sensitive
        {Reply::text(200, audioBytes(300), "application/octet-stream"), {}},
        {Reply::text(401, audioBytes(4096), "audio/mp3"), CloudEngineError::http(401)},
        {Reply::json(500, "{}"), CloudEngineError::http(500)},
    };
    serveBaiduToken();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Both services get the same reply under their own path, and each call below uses up one,
        // so no row leaks into the next.
        server.enqueue("POST", "/ttsapi", cases[i].reply);
        server.enqueue("POST", "/text2audio", cases[i].reply);
        auto runYoudao = [&] { return youdao().synthesize("你好", std::nullopt, allow); };
        auto runBaidu = [&] { return baidu().synthesize("你好", allow); };
        if (cases[i].error) {
            EXPECT_EQ(cloudError(runYoudao), *cases[i].error) << "Youdao, case " << i;
            EXPECT_EQ(cloudError(runBaidu), *cases[i].error) << "Baidu, case " << i;
        } else {
            EXPECT_EQ(runYoudao(), cases[i].reply.body) << "Youdao, case " << i;
            EXPECT_EQ(runBaidu(), cases[i].reply.body) << "Baidu, case " << i;
        }
    }
}

TEST_F(CloudSpeechTest, aReplyWithoutContentTypeIsJudgedByLength) {
    serveBaiduToken();
    // The handler edits a copy of the usual audio reply; at 250 bytes it is over the 200-byte
    // limit, so length alone lets it through.
    server.on("POST", "/text2audio", [](const RecordedRequest&) {
        Reply reply = audio(250);
        reply.contentType = "";
        return reply;
    });
    EXPECT_EQ(baidu().synthesize("你好", allow).size(), 250u);
}

TEST_F(CloudSpeechTest, nothingIsSentWithoutACompleteCredentialOrConsent) {
    serveBaiduToken();
    server.on("POST", "/ttsapi", youdaoSpeech);
    server.on("POST", "/text2audio", audio());
    // Records the name shown to the user on each consent request, which reveals both whether and
    // for which service consent was asked.
    std::vector<std::string> asked;
    ConsentCallback refuse = [&](const std::string& name, std::stop_token) {
        asked.push_back(name);
        return false;
    };

    for (std::optional<std::string> credential :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("single")}) {
        EXPECT_EQ(cloudError([&] { youdao(credential).synthesize("你好", std::nullopt, refuse); }),
                  CloudEngineError::missingKey());
        EXPECT_EQ(cloudError([&] { baidu(credential).synthesize("你好", refuse); }),
                  CloudEngineError::missingKey());
    }
    // The credential is checked before consent, so a user is not asked about a service that could
    // not run anyway.
    EXPECT_TRUE(asked.empty());

    EXPECT_EQ(cloudError([&] { youdao().synthesize("你好", std::nullopt, refuse); }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(cloudError([&] { baidu().synthesize("你好", refuse); }),
              CloudEngineError::consentDenied());
    // A null callback counts as a refusal. It adds no name, so the list below holds just the two
    // from the calls before.
    EXPECT_EQ(cloudError([&] { baidu().synthesize("你好", nullptr); }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(asked, (std::vector<std::string>{"有道语音", "百度语音"}));
    EXPECT_EQ(server.requestCount(), 0u) << "a refusal sends not even the token request";

    {
        // Privacy mode lasts until the end of this block and wins even though the credential is
        // complete and consent would be given.
        test::ScopedPrivacyMode privacy;
        EXPECT_TRUE(
            test::refusedByPrivacyMode([&] { youdao().synthesize("你好", std::nullopt, allow); }));
        EXPECT_TRUE(test::refusedByPrivacyMode([&] { baidu().synthesize("你好", allow); }));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CloudSpeechTest, baiduPassesTokenFailuresOn) {
    server.on("POST", tokenPath, Reply::json(401, R"({"error":"invalid_client"})"));
    server.on("POST", "/text2audio", audio());
    EXPECT_EQ(cloudError([&] { baidu().synthesize("你好", allow); }), CloudEngineError::http(401));
    // The single request is the token fetch; no speech request follows it, although a good reply
    // is waiting.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(CloudSpeechTest, anUnusableEndpointIsABadURL) {
    // This address lacks a scheme, and the one below is plain http to a named host. Both
    // credentials are complete, so the failure can only come from the address.
    YoudaoTTSService badYoudao(test::fixedCredential("a|b"), NetworkService::session(),
                               "openapi.youdao.com");
    BaiduTTSService badBaidu(test::fixedCredential("a|b"), NetworkService::session(),
                             "http://example.com", oauth);
    EXPECT_EQ(cloudError([&] { badYoudao.synthesize("你好", std::nullopt, allow); }),
              CloudEngineError::badURL());
    EXPECT_EQ(cloudError([&] { badBaidu.synthesize("你好", allow); }), CloudEngineError::badURL());
    // The fixture's oauth still points at the working server, so a count of zero shows that
    // Baidu's endpoint is checked before a token is fetched.
    EXPECT_EQ(server.requestCount(), 0u);
}
