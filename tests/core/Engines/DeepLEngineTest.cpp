/*
 * Runs DeepLEngine against an HTTP server inside the test process and checks both directions of
 * the exchange. The engine reads its key through a callback and posts a form to /v2/translate; the
 * tests then read the recorded request back from the server and compare it field by field.
 * Scripted replies drive the other half, where a reply becomes a text, a CloudEngineError or a
 * JSON exception. The refusal tests expect a failure before any traffic, so they end by checking
 * that the server counted no request. The language code tables are checked without a server.
 */
#include "core/Engines/DeepLEngine.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using quillora::test::cloudError;
using test::LoopbackServer;
using test::Reply;

namespace {

// Builds a success body with one translations entry per text, in the given order. An empty list
// would give {"translations":[]}, and {"第一", "第二"} gives two entries of which the engine is
// expected to read the first.
std::string reply(const std::vector<std::string>& texts) {
    nlohmann::json translations = nlohmann::json::array();
    for (const auto& t : texts)
        translations.push_back({{"detected_source_language", "EN"}, {"text", t}});
    return nlohmann::json{{"translations", translations}}.dump();
}

class DeepLEngineTest : public testing::Test {
protected:
    // An empty base selects the loopback server, so a test passes a base when the URL itself is
    // under test. The key is captured by value because the engine asks for it later, after this
    // function's parameter is gone; nullopt plays a credential that was not stored.
    DeepLEngine engine(std::optional<std::string> key = "0f1e-test:fx", std::string base = "") {
        return DeepLEngine(
            "cloud.deepl", base.empty() ? server.baseURL() : base, [key] { return key; },
            NetworkService::session());
    }

    // GoogleTest builds a new fixture for each test, so the request count and the scripted replies
    // start afresh every time.
    LoopbackServer server;
};

} // namespace

TEST_F(DeepLEngineTest, postsTheFormWithTheServicesLanguageCodes) {
    struct Case {
        std::string source, target;
        std::string body; // the form exactly as sent
    };
    // The body is compared as one string, so field order counts: text, target_lang, then
    // source_lang if there is one. Lowercase "auto" leaves source_lang out, but the match is
    // case-sensitive: "Auto" is treated as an ordinary code and goes out upper-cased as AUTO.
    const std::vector<Case> cases = {
        {"auto", "zh-Hans", "text=Hello&target_lang=ZH"},
        {"en", "ja", "text=Hello&target_lang=JA&source_lang=EN"},
        // A Traditional target asks for Traditional text; as a source Chinese has one code.
        {"en", "zh-Hant", "text=Hello&target_lang=ZH-HANT&source_lang=EN"},
        {"zh-Hant", "en", "text=Hello&target_lang=EN&source_lang=ZH"},
        {"Auto", "pt-BR", "text=Hello&target_lang=PT-BR&source_lang=AUTO"},
    };
    // A reply set with on() answers every round of the loop, whereas enqueue() in the later tests
    // supplies one reply per call.
    server.on("POST", "/v2/translate", Reply::json(200, reply({"好"})));
    for (const Case& c : cases) {
        auto result = engine().translate({"Hello", c.source, c.target, std::nullopt});
        EXPECT_EQ(result,
                  (TranslationResult{"好", "cloud.deepl", ProcessingPath::cloud("DeepL"), 0}));
        auto sent = server.lastRequest();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/v2/translate");
        EXPECT_EQ(sent.query, "");
        EXPECT_EQ(sent.header("Authorization"), "DeepL-Auth-Key 0f1e-test:fx");
        EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(sent.body, c.body) << c.source << " → " << c.target;
    }
}

TEST_F(DeepLEngineTest, theTextReachesTheServiceUnchangedAfterFormDecoding) {
    server.on("POST", "/v2/translate", Reply::json(200, reply({"好"})));
    // The ampersand, equals sign, plus and percent all have a meaning in form encoding, so any one
    // left unescaped would alter the decoded text. The literal "%20" must come back as three
    // characters, not as a space, and the outer spaces show that the engine does not trim.
    const std::string text = "  a&b=c+d%20 100%\n第二行 «é»  ";
    engine().translate({text, "auto", "zh-Hans", std::nullopt});
    auto sent = server.lastRequest();
    // ASSERT rather than EXPECT, since the next line dereferences the result of find(), which
    // would be the end iterator if the field were absent.
    ASSERT_EQ(sent.params.count("text"), 1u);
    EXPECT_EQ(sent.params.find("text")->second, text);
    EXPECT_EQ(sent.params.find("target_lang")->second, "ZH");
    EXPECT_EQ(sent.params.count("source_lang"), 0u);
}

TEST_F(DeepLEngineTest, readsTheFirstTranslationExactlyAsSent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {reply({"  你好  "}), "  你好  "},
        {reply({"第一", "第二"}), "第一"},
        {reply({""}), ""}, // an empty translation is a result, not an error
    };
    for (const auto& [body, text] : cases) {
        server.enqueue("POST", "/v2/translate", Reply::json(200, body));
        EXPECT_EQ(engine().translate({"x", "auto", "zh-Hans", std::nullopt}).text, text) << body;
    }
}

TEST_F(DeepLEngineTest, failuresMapToTheirErrors) {
    struct Case {
        Reply reply;
        std::optional<CloudEngineError> cloud; // else a JSON decoding error
    };
    // A non-200 status decides the error alone, so the body may be JSON, {} or HTML. With status
    // 200 the shape decides: an empty translations array is emptyResponse, while a missing array,
    // a missing or null text, or a body that is not JSON surfaces as the JSON library's own
    // exception.
    const std::vector<Case> cases = {
        {Reply::json(400, R"({"message":"Value for 'target_lang' not supported."})"),
         CloudEngineError::http(400)},
        {Reply::json(403, R"({"message":"Wrong endpoint"})"), CloudEngineError::http(403)},
        {Reply::json(429, "{}"), CloudEngineError::http(429)},
        {Reply::json(456, R"({"message":"Quota exceeded"})"), CloudEngineError::http(456)},
        {Reply::text(503, "<html>down</html>"), CloudEngineError::http(503)},
        {Reply::json(200, R"({"translations":[]})"), CloudEngineError::emptyResponse()},
        {Reply::json(200, "{}"), std::nullopt},
        {Reply::json(200, R"({"translations":[{"detected_source_language":"EN"}]})"), std::nullopt},
        {Reply::json(200, R"({"translations":[{"text":null}]})"), std::nullopt},
        {Reply::text(200, "this is not json"), std::nullopt},
    };
    const TranslationRequest request{"Hello", "en", "zh-Hans", std::nullopt};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.enqueue("POST", "/v2/translate", cases[i].reply);
        if (cases[i].cloud)
            EXPECT_EQ(cloudError([&] { engine().translate(request); }), *cases[i].cloud) << i;
        else
            EXPECT_THROW(engine().translate(request), nlohmann::json::exception) << i;
    }
}

TEST_F(DeepLEngineTest, aMissingKeyUnsafeEndpointOrPrivacyModeSendsNothing) {
    const TranslationRequest request{"Hello", "en", "zh-Hans", std::nullopt};
    // An absent key and an empty one give the same error, so the engine has to test for both.
    EXPECT_EQ(cloudError([&] { engine(std::nullopt).translate(request); }),
              CloudEngineError::missingKey());
    EXPECT_EQ(cloudError([&] { engine(std::string("")).translate(request); }),
              CloudEngineError::missingKey());
    // The host is the same in both cases: the first is refused for plain http, the second for
    // having no scheme. Neither gets as far as a connection.
    EXPECT_EQ(cloudError([&] { engine("k", "http://api-free.deepl.com").translate(request); }),
              CloudEngineError::badURL());
    EXPECT_EQ(cloudError([&] { engine("k", "api-free.deepl.com").translate(request); }),
              CloudEngineError::badURL());

    PrivacyGuard::shared().setPrivacyMode(true);
    // A shared_ptr runs its custom deleter even when it holds a null pointer, so privacy mode is
    // switched off however the test ends. The guard is shared by the whole process, and leaving it
    // on would make later engine tests fail.
    auto restore =
        std::shared_ptr<void>(nullptr, [](void*) { PrivacyGuard::shared().setPrivacyMode(false); });
    try {
        engine().translate(request);
        ADD_FAILURE() << "privacy mode did not refuse the request";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), PrivacyGuard::errorDomain);
    }
    // Covers the five calls above together: two keys, two URLs and privacy mode.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(DeepLLanguageCodes, mapSystemCodesToTheServicesCodes) {
    // Three Chinese codes collapse to ZH and the rest are upper-cased whole, region included. The
    // special cases match exact spelling, so "zh-hant" misses them and becomes ZH-HANT through
    // plain upper-casing.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"zh-Hans", "ZH"}, {"zh", "ZH"},           {"zh-Hant", "ZH"}, {"en", "EN"},
        {"ja", "JA"},      {"ko", "KO"},           {"fr", "FR"},      {"de", "DE"},
        {"es", "ES"},      {"ru", "RU"},           {"it", "IT"},      {"pt-BR", "PT-BR"},
        {"Auto", "AUTO"},  {"zh-hant", "ZH-HANT"},
    };
    for (const auto& [code, deepl] : sources)
        EXPECT_EQ(DeepLEngine::deeplLang(code), deepl) << code;
    // Of the codes checked here, zh-Hant is the one whose target form differs from its source
    // form, which is ZH above.
    EXPECT_EQ(DeepLEngine::deeplTargetLang("zh-Hant"), "ZH-HANT");
    EXPECT_EQ(DeepLEngine::deeplTargetLang("zh-Hans"), "ZH");
    EXPECT_EQ(DeepLEngine::deeplTargetLang("zh"), "ZH");
    EXPECT_EQ(DeepLEngine::deeplTargetLang("ja"), "JA");
}
