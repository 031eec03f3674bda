/*
 * Checks two cloud translation engines against a local HTTP server that plays each service. A
 * fixture builds an engine aimed at that server with a fixed credential; translate() then sends a
 * request, a handler checks the credential and answers, and the test compares both the recorded
 * request and the result or error. The handlers reject a wrong credential as their service does,
 * so a successful translation also shows that the credential went to the right place. Refusals
 * that must happen before sending are proved by a request count of zero.
 */
#include "core/Engines/CaiyunTranslateEngine.hpp"
#include "core/Engines/NiuTransEngine.hpp"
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

// Plays Caiyun: the token must arrive in x-authorization, else 401 as the service answers.
Reply caiyunService(const RecordedRequest& r) {
    // A wrong token and a wrong content type both end in 401, so a test that gets a translation
    // has also shown that both headers were right.
    if (r.header("x-authorization") != "token cy-token" ||
        r.header("Content-Type") != "application/json")
        return Reply::json(401, R"({"message":"Invalid token"})");
    auto body = nlohmann::json::parse(r.body);
    // A zh-Hant target is sent as auto2zh too, so this reply is Simplified for both kinds of
    // Chinese and the converter test can see who changed the script.
    std::string translated = body["trans_type"] == "auto2zh" ? "这是汉语" : "translated";
    // The inner braces make target an array with one element, the list form whose elements the
    // engine joins with line breaks.
    return Reply::json(200, nlohmann::json{{"target", {translated}}, {"rc", 0}}.dump());
}

// Plays NiuTrans: the key must arrive in the body, else its error 13001.
Reply niutransService(const RecordedRequest& r) {
    auto body = nlohmann::json::parse(r.body);
    // The rejection comes with HTTP status 200, so the engine can notice it only by reading
    // error_code in the body. A body without apikey falls back to an empty string and is rejected
    // as well.
    if (body.value("apikey", "") != "nt-key")
        return Reply::json(200, R"({"error_code":"13001","error_msg":"apikey is invalid"})");
    return Reply::json(
        200,
        nlohmann::json{{"from", body["from"]}, {"to", body["to"]}, {"tgt_text", "第一行\n第二行"}}
            .dump());
}

class CaiyunEngineTest : public testing::Test {
protected:
    // Each call builds a new engine. Passing std::nullopt means no token at all and an empty
    // string means a blank one; the engine has to refuse both with missingKey.
    CaiyunTranslateEngine engine(std::optional<std::string> token = "cy-token") {
        return CaiyunTranslateEngine("cloud.caiyun", server.baseURL(),
                                     test::fixedCredential(std::move(token)),
                                     NetworkService::session());
    }
    // GoogleTest creates a new fixture object for each test, so the handlers and the request count
    // start afresh and a count of zero speaks for the current test alone.
    LoopbackServer server;
};

class NiuTransEngineTest : public testing::Test {
protected:
    NiuTransEngine engine(std::optional<std::string> key = "nt-key") {
        return NiuTransEngine("cloud.niutrans", server.baseURL(),
                              test::fixedCredential(std::move(key)), NetworkService::session());
    }
    LoopbackServer server;
};

} // namespace

TEST(CaiyunDirections, mapOnlyChineseEnglishAndJapaneseTargets) {
    // The match is exact and case-sensitive: "en" gives auto2en while "EN" gives nothing. A target
    // without a direction yields std::nullopt, which translate() turns into an error instead of
    // sending.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"zh-Hans", "auto2zh"}, {"zh-Hant", "auto2zh"}, {"zh", "auto2zh"},
        {"en", "auto2en"},      {"ja", "auto2ja"},      {"ko", std::nullopt},
        {"auto", std::nullopt}, {"EN", std::nullopt}};
    for (const auto& [target, direction] : cases)
        EXPECT_EQ(CaiyunTranslateEngine::transType(target), direction) << target;
}

TEST_F(CaiyunEngineTest, postsTheDirectionOnlyWithTheTokenHeader) {
    server.on("POST", "/v1/translator", caiyunService);
    auto result = engine().translate({"Guten Tag", "en", "ja", std::nullopt});
    EXPECT_EQ(result, (TranslationResult{"translated", "cloud.caiyun",
                                         ProcessingPath::cloud("彩云小译"), 0}));
    auto sent = server.lastRequest();
    // Comparing the raw text fixes the order of the keys as well as their values. The request says
    // "en" for a German sentence, and the body carries detect instead of that code.
    EXPECT_EQ(
        sent.body,
        R"({"source":["Guten Tag"],"trans_type":"auto2ja","request_id":"quillora","detect":true})")
        << "the source language is not sent";
}

TEST_F(CaiyunEngineTest, aTraditionalTargetIsConvertedFromTheChineseReply) {
    server.on("POST", "/v1/translator", caiyunService);
    {
        // The converter is installed for this block only, so it is gone before the null one below
        // takes its place.
        test::ScopedConverter converter(std::make_shared<test::FakeTraditionalConverter>());
        EXPECT_EQ(engine().translate({"This is Chinese", "en", "zh-Hant", std::nullopt}).text,
                  "這是漢語");
        // The request asked for plain auto2zh, so the Traditional characters above can only come
        // from conversion after the reply.
        EXPECT_EQ(nlohmann::json::parse(server.lastRequest().body)["trans_type"], "auto2zh");
        EXPECT_EQ(engine().translate({"This is Chinese", "en", "zh-Hans", std::nullopt}).text,
                  "这是汉语")
            << "a Simplified target is left alone";
    }
    test::ScopedConverter none(nullptr);
    EXPECT_EQ(engine().translate({"This is Chinese", "en", "zh-Hant", std::nullopt}).text,
              "这是汉语")
        << "without a converter the Chinese translation still comes back";
}

TEST_F(CaiyunEngineTest, repliesMapToTextsAndErrors) {
    // Each row holds a reply, the expected text and the expected error; a row with neither names
    // no particular cloud error. Elements are joined with a line break even when one is empty, so
    // ["","乙"] becomes "\n乙", while [""] joins to nothing and counts as an empty response.
    const std::vector<test::ReplyCase> cases = {
        {Reply::json(200, R"({"target":["甲","乙"],"rc":0})"), "甲\n乙", {}},
        {Reply::json(200, R"({"target":["","乙"]})"), "\n乙", {}},
        {Reply::json(200, R"({"target":[]})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"rc":0})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"target":[""]})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(401, R"({"message":"Invalid token"})"), {}, CloudEngineError::http(401)},
        {Reply::json(429, "{}"), {}, CloudEngineError::http(429)},
        {Reply::json(200, R"({"target":"甲"})"), {}, {}},
        {Reply::text(200, "oops"), {}, {}},
        {Reply::text(200, ""), {}, {}},
    };
    const TranslationRequest request{"hi", "auto", "zh-Hans", std::nullopt};
    test::expectReplyCases(server, "POST", "/v1/translator", cases,
                           [&] { return engine().translate(request); });
    // From here the 401 depends on the header the engine really sends, not on a canned reply.
    server.on("POST", "/v1/translator", caiyunService);
    EXPECT_EQ(cloudError([&] { engine("wrong").translate(request); }), CloudEngineError::http(401));
}

TEST_F(CaiyunEngineTest, refusesWithoutSendingTheTokenFirstThenTheDirection) {
    // Korean has no direction, so this request is wrong in two ways once the token is missing too.
    // Getting missingKey shows that the token is checked first; with a good token the same request
    // gives 422, made by the engine itself since nothing is sent.
    const TranslationRequest korean{"hi", "en", "ko", std::nullopt};
    EXPECT_EQ(cloudError([&] { engine(std::nullopt).translate(korean); }),
              CloudEngineError::missingKey());
    EXPECT_EQ(cloudError([&] { engine("").translate(korean); }), CloudEngineError::missingKey());
    EXPECT_EQ(cloudError([&] { engine().translate(korean); }), CloudEngineError::http(422));
    // The token and the direction are both valid here, which leaves the plain http address as the
    // reason for badURL.
    CaiyunTranslateEngine bad("cloud.caiyun", "http://api.caiyun.example.com",
                              test::fixedCredential("t"), NetworkService::session());
    EXPECT_EQ(cloudError([&] {
                  bad.translate({"hi", "en", "ja", std::nullopt});
              }),
              CloudEngineError::badURL());
    {
        test::ScopedPrivacyMode privacy;
        EXPECT_TRUE(test::refusedByPrivacyMode([&] {
            engine().translate({"hi", "en", "ja", std::nullopt});
        }));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(NiuTransLanguages, mapCodes) {
    // Unlike Caiyun, this engine has codes for Korean and for "auto", and Traditional Chinese has
    // its own code, cht.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"auto", "auto"}, {"zh-Hans", "zh"}, {"zh", "zh"}, {"zh-Hant", "cht"},
        {"en", "en"},     {"ja", "ja"},      {"ko", "ko"}};
    for (const auto& [code, niu] : cases)
        EXPECT_EQ(NiuTransEngine::lang(code), niu) << code;
}

TEST_F(NiuTransEngineTest, postsTheKeyInTheBodyAndKeepsTheTranslationWhole) {
    server.on("POST", "/NiuTransServer/translation", niutransService);
    // The two lines travel as one src_text and come back as one tgt_text, so the line break has to
    // survive both ways.
    auto result = engine().translate({"line one\nline two", "auto", "zh-Hant", std::nullopt});
    EXPECT_EQ(result, (TranslationResult{"第一行\n第二行", "cloud.niutrans",
                                         ProcessingPath::cloud("小牛翻译"), 0}));
    auto sent = server.lastRequest();
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // In this raw string the \n is a backslash and an n, the JSON escape for the line break in the
    // source text.
    EXPECT_EQ(sent.body,
              R"({"from":"auto","to":"cht","apikey":"nt-key","src_text":"line one\nline two"})");
    // An empty query shows that the key is not repeated in the URL.
    EXPECT_EQ(sent.query, "");
}

TEST_F(NiuTransEngineTest, anyErrorCodeIsAFailure) {
    // Any string in error_code is a failure, even "0" beside a translation, while null counts as
    // absent. Digits become the code, so "13001" gives http(13001); "" and "E1" are not numbers
    // and give -1. A bad HTTP status wins over a usable body, and the spaces in " 好 " are kept.
    const std::vector<test::ReplyCase> cases = {
        {Reply::json(200, R"({"tgt_text":" 好 ","from":"en"})"), " 好 ", {}},
        {Reply::json(200, R"({"tgt_text":"好","error_code":null})"), "好", {}},
        {Reply::json(200, R"({"error_code":"0","tgt_text":"好"})"), {}, CloudEngineError::http(0)},
        {Reply::json(200, R"({"error_code":"13001","error_msg":"apikey is invalid"})"),
         {},
         CloudEngineError::http(13001)},
        {Reply::json(200, R"({"error_code":""})"), {}, CloudEngineError::http(-1)},
        {Reply::json(200, R"({"error_code":"E1"})"), {}, CloudEngineError::http(-1)},
        {Reply::json(200, R"({"from":"en"})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"tgt_text":""})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(502, R"({"tgt_text":"好"})"), {}, CloudEngineError::http(502)},
        {Reply::json(200, R"({"error_code":13001})"), {}, {}},
        {Reply::json(200, R"({"tgt_text":["好"]})"), {}, {}},
        {Reply::text(200, "<html/>"), {}, {}},
        {Reply::text(200, ""), {}, {}},
    };
    const TranslationRequest request{"hi", "en", "zh", std::nullopt};
    test::expectReplyCases(server, "POST", "/NiuTransServer/translation", cases,
                           [&] { return engine().translate(request); });
    server.on("POST", "/NiuTransServer/translation", niutransService);
    // The service answers this with status 200, so 13001 must have been read from the body.
    EXPECT_EQ(cloudError([&] { engine("wrong").translate(request); }),
              CloudEngineError::http(13001));
}

TEST_F(NiuTransEngineTest, aMissingKeyOrPrivacyModeSendsNothing) {
    const TranslationRequest request{"hi", "en", "zh", std::nullopt};
    EXPECT_EQ(cloudError([&] { engine(std::nullopt).translate(request); }),
              CloudEngineError::missingKey());
    EXPECT_EQ(cloudError([&] { engine("").translate(request); }), CloudEngineError::missingKey());
    {
        // The key is valid here, so the refusal is due to privacy mode and not to the credential.
        test::ScopedPrivacyMode privacy;
        EXPECT_TRUE(test::refusedByPrivacyMode([&] { engine().translate(request); }));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}
