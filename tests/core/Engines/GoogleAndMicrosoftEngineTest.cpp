/*
 * Tests the Google and Microsoft translation engines side by side, since both take a credential
 * from a callback, post JSON and join several translations with a newline. The handlers in the
 * anonymous namespace act as the services and answer with an error status when the key header is
 * wrong, so a translated result also proves that the credential arrived. Tables of scripted
 * replies cover how answers become texts or errors. The engines differ in their language codes, in
 * where the languages travel (body or query) and in Microsoft's credential, which joins key and
 * region with a bar.
 */
#include "core/Engines/GoogleTranslateEngine.hpp"
#include "core/Engines/MicrosoftTranslateEngine.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using test::cloudError;
using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

namespace {

// Plays Google: the key must arrive in x-goog-api-key, else 403 as the service answers.
Reply googleService(const RecordedRequest& r) {
    // A wrong Content-Type gets the same 403 as a wrong key, so a successful call vouches for both
    // headers.
    if (r.header("x-goog-api-key") != "g-key" || r.header("Content-Type") != "application/json")
        return Reply::json(403, R"({"error":{"code":403,"message":"API key not valid"}})");
    return Reply::json(
        200,
        R"({"data":{"translations":[{"translatedText":"你好","detectedSourceLanguage":"en"}]}})");
}

// Plays Microsoft: the subscription key must arrive in its header, else 401.
Reply microsoftService(const RecordedRequest& r) {
    if (r.header("Ocp-Apim-Subscription-Key") != "ms-key")
        return Reply::json(401, R"({"error":{"code":401000}})");
    auto body = nlohmann::json::parse(r.body);
    // The nested braces come out as [{"translations":[{"text":"你好","to":"zh-Hans"}]}]: an outer
    // array with one element per input text, each with its own array of translations.
    return Reply::json(
        200, nlohmann::json::array({{{"translations", {{{"text", "你好"}, {"to", "zh-Hans"}}}}}})
                 .dump());
}

class GoogleEngineTest : public testing::Test {
protected:
    // Pass nullopt for a credential that is absent and "" for one that is empty. The key is moved
    // into the callback, which the engine calls when it translates.
    GoogleTranslateEngine engine(std::optional<std::string> key = "g-key") {
        return GoogleTranslateEngine("cloud.google", server.baseURL(),
                                     test::fixedCredential(std::move(key)),
                                     NetworkService::session());
    }
    LoopbackServer server;
};

class MicrosoftEngineTest : public testing::Test {
protected:
    // The credential is one string in the form key|region. The default has both halves, and
    // passing "ms-key" alone plays a resource without a region.
    MicrosoftTranslateEngine engine(std::optional<std::string> credential = "ms-key|eastasia") {
        return MicrosoftTranslateEngine("cloud.microsoft", server.baseURL(),
                                        test::fixedCredential(std::move(credential)),
                                        NetworkService::session());
    }
    LoopbackServer server;
};

} // namespace

TEST(GoogleLanguages, mapCodes) {
    // Chinese scripts become region codes, and the other codes tested pass through. "auto" passes
    // through here too; leaving it out of the request is a separate step, checked in the next
    // test.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zh-Hans", "zh-CN"}, {"zh", "zh-CN"}, {"zh-Hant", "zh-TW"},
        {"en", "en"},         {"ja", "ja"},    {"auto", "auto"}};
    for (const auto& [code, google] : cases)
        EXPECT_EQ(GoogleTranslateEngine::lang(code), google) << code;
}

TEST_F(GoogleEngineTest, sendsTheKeyInAHeaderNeverInTheURL) {
    // A handler function is registered instead of a fixed reply, so each request is judged by its
    // own headers.
    server.on("POST", "/language/translate/v2", googleService);
    auto result = engine().translate({"Hello", "auto", "zh-Hans", std::nullopt});
    EXPECT_EQ(result,
              (TranslationResult{"你好", "cloud.google", ProcessingPath::cloud("Google 翻译"), 0}));
    auto sent = server.lastRequest();
    EXPECT_EQ(sent.query, "");
    EXPECT_EQ(sent.body, R"({"q":"Hello","target":"zh-CN","format":"text"})")
        << "no source for auto";

    // With a known source, the member is added after "format", and zh-Hant turns into zh-TW on the
    // source side as well. The body is compared as a string, so this order is part of the check.
    engine().translate({"你好", "zh-Hant", "en", std::nullopt});
    EXPECT_EQ(server.lastRequest().body,
              R"({"q":"你好","target":"en","format":"text","source":"zh-TW"})");
}

TEST_F(GoogleEngineTest, repliesMapToTextsAndErrors) {
    // A case holds the reply, the expected text and the expected cloud error. Where both
    // expectations are empty, the body is not JSON or lacks a member the engine needs, which is
    // kept apart from emptyResponse. An empty translatedText counts as an empty response here,
    // whereas the DeepL engine returns it as a result.
    const std::vector<test::ReplyCase> cases = {
        {Reply::json(
             200, R"({"data":{"translations":[{"translatedText":"甲"},{"translatedText":"乙"}]}})"),
         "甲\n乙",
         {}},
        {Reply::json(200, R"({"data":{"translations":[]}})"),
         {},
         CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"data":{"translations":[{"translatedText":""}]}})"),
         {},
         CloudEngineError::emptyResponse()},
        {Reply::json(400, R"({"error":{"code":400,"message":"Invalid Value"}})"),
         {},
         CloudEngineError::http(400)},
        {Reply::json(403, "{}"), {}, CloudEngineError::http(403)},
        {Reply::json(429, "{}"), {}, CloudEngineError::http(429)},
        {Reply::json(200, R"({"translations":[{"translatedText":"甲"}]})"), {}, {}},
        {Reply::json(200, R"({"data":{}})"), {}, {}},
        {Reply::json(200, R"({"data":{"translations":[{"text":"甲"}]}})"), {}, {}},
        {Reply::text(200, "not json"), {}, {}},
        {Reply::text(200, ""), {}, {}},
    };
    const TranslationRequest request{"hi", "en", "zh", std::nullopt};
    // The lambda builds a new engine for each case, so nothing carries over from one reply to the
    // next.
    test::expectReplyCases(server, "POST", "/language/translate/v2", cases,
                           [&] { return engine().translate(request); });
    // Registered after the scripted cases so that the last call meets a handler that checks the
    // key: "wrong" is not "g-key", and the 403 comes back as http(403).
    server.on("POST", "/language/translate/v2", googleService);
    EXPECT_EQ(cloudError([&] { engine("wrong").translate(request); }), CloudEngineError::http(403));
}

TEST_F(GoogleEngineTest, aMissingKeyOrPrivacyModeSendsNothing) {
    const TranslationRequest request{"hi", "en", "zh", std::nullopt};
    EXPECT_EQ(cloudError([&] { engine(std::nullopt).translate(request); }),
              CloudEngineError::missingKey());
    EXPECT_EQ(cloudError([&] { engine("").translate(request); }), CloudEngineError::missingKey());
    {
        // The inner block limits how long privacy mode lasts; both it and the missing keys are
        // then covered by the request count below.
        test::ScopedPrivacyMode privacy;
        EXPECT_TRUE(test::refusedByPrivacyMode([&] { engine().translate(request); }));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(MicrosoftCredential, splitsKeyAndRegionWithoutPromotingTheRegion) {
    using Pair = std::pair<std::string, std::string>;
    // The split is at the first bar, so "key|east|asia" keeps "east|asia" as its region. Without a
    // bar the whole string is the key. "|eastasia" yields an empty key and does not move the
    // region into its place, which lets the engine report a missing key.
    const std::vector<std::pair<std::string, Pair>> cases = {
        {"key", {"key", ""}},
        {"key|eastasia", {"key", "eastasia"}},
        {"key|", {"key", ""}},
        {"|eastasia", {"", "eastasia"}},
        {"key|east|asia", {"key", "east|asia"}},
        {"", {"", ""}},
    };
    for (const auto& [credential, pair] : cases)
        EXPECT_EQ(MicrosoftTranslateEngine::splitKey(credential), pair) << credential;
}

TEST(MicrosoftLanguages, mapCodes) {
    // Microsoft names Chinese by script, so zh-Hans and zh-Hant stay as they are and just the bare
    // "zh" has to be completed to zh-Hans.
    const std::vector<std::pair<std::string, std::string>> cases = {{"zh", "zh-Hans"},
                                                                    {"zh-Hans", "zh-Hans"},
                                                                    {"zh-Hant", "zh-Hant"},
                                                                    {"en", "en"},
                                                                    {"ja", "ja"}};
    for (const auto& [code, microsoft] : cases)
        EXPECT_EQ(MicrosoftTranslateEngine::lang(code), microsoft) << code;
}

TEST_F(MicrosoftEngineTest, sendsTheQueryInOrderAndTheKeyAndRegionAsHeaders) {
    server.on("POST", "/translate", microsoftService);
    auto result = engine().translate({"Hello", "auto", "zh", std::nullopt});
    EXPECT_EQ(result,
              (TranslationResult{"你好", "cloud.microsoft", ProcessingPath::cloud("微软翻译"), 0}));
    auto sent = server.lastRequest();
    // The query is compared as a whole string, so the order is fixed: api-version, to, textType.
    // For "auto" there is no from parameter.
    EXPECT_EQ(sent.query, "api-version=3.0&to=zh-Hans&textType=plain");
    EXPECT_EQ(sent.header("Ocp-Apim-Subscription-Region"), "eastasia");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, R"([{"Text":"Hello"}])");

    // Changes two things at once: the explicit source adds from=en at the end of the query, and
    // the credential without a bar leaves the region empty.
    engine("ms-key").translate({"Hello", "en", "zh-Hant", std::nullopt});
    sent = server.lastRequest();
    EXPECT_EQ(sent.query, "api-version=3.0&to=zh-Hant&textType=plain&from=en");
    EXPECT_FALSE(sent.hasHeader("Ocp-Apim-Subscription-Region")) << "no region, no header";

    // Codes reach the service as query values, encoded like every other value.
    engine("ms-key").translate({"Hello", "x&y", "a b", std::nullopt});
    // The space becomes %20 and not a plus sign. The ampersand becomes %26; sent raw, it would end
    // the from value at "x" and start another parameter named "y".
    EXPECT_EQ(server.lastRequest().query, "api-version=3.0&to=a%20b&textType=plain&from=x%26y");
}

TEST_F(MicrosoftEngineTest, repliesMapToTextsAndErrors) {
    // The reply is nested twice, and both levels are flattened in order: two elements with one
    // translation each and one element with two translations both give "A\nB". An empty array at
    // either level is emptyResponse, while an object in place of the outer array, or an element
    // without translations, is a malformed reply.
    const std::vector<test::ReplyCase> cases = {
        {Reply::json(200, R"([{"translations":[{"text":"A"}]},{"translations":[{"text":"B"}]}])"),
         "A\nB",
         {}},
        {Reply::json(200, R"([{"translations":[{"text":"A","to":"en"},{"text":"B","to":"ja"}]}])"),
         "A\nB",
         {}},
        {Reply::json(200, R"([{"translations":[]}])"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"([])"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(401, R"({"error":{"code":401000,"message":"credentials missing"}})"),
         {},
         CloudEngineError::http(401)},
        {Reply::json(403, "{}"), {}, CloudEngineError::http(403)},
        {Reply::json(200, R"({"translations":[{"text":"A"}]})"), {}, {}},
        {Reply::json(200, R"([{"detectedLanguage":{}}])"), {}, {}},
        {Reply::json(200, R"([{"translations":[{"txt":"A"}]}])"), {}, {}},
        {Reply::text(200, "oops"), {}, {}},
        {Reply::text(200, ""), {}, {}},
    };
    const TranslationRequest request{"hi", "en", "zh", std::nullopt};
    test::expectReplyCases(server, "POST", "/translate", cases,
                           [&] { return engine().translate(request); });
    server.on("POST", "/translate", microsoftService);
    // The region is valid and the key is not, so the 401 from the handler depends on the key half
    // of the credential.
    EXPECT_EQ(cloudError([&] { engine("wrong|eastasia").translate(request); }),
              CloudEngineError::http(401));
}

TEST_F(MicrosoftEngineTest, anEmptyKeyOrPrivacyModeSendsNothing) {
    const TranslationRequest request{"hi", "en", "zh", std::nullopt};
    // Covers no credential, an empty one, a region without a key and a lone bar. After splitting,
    // each leaves the key empty or absent, so the check has to look at the key half and not at the
    // whole string: "|eastasia" is not empty but still has no key.
    for (std::optional<std::string> credential :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("|eastasia"), std::optional<std::string>("|")})
        EXPECT_EQ(cloudError([&] { engine(credential).translate(request); }),
                  CloudEngineError::missingKey())
            << credential.value_or("<none>");
    {
        // A valid credential is used here, so the refusal can come from privacy mode alone.
        test::ScopedPrivacyMode privacy;
        EXPECT_TRUE(test::refusedByPrivacyMode([&] { engine().translate(request); }));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}
