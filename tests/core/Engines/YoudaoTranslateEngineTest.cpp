#include "core/Engines/YoudaoTranslateEngine.hpp"
#include "core/Engines/SigningKit.hpp"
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

const std::string appKey = "yd-key";
const std::string secret = "yd-secret";
// Family emoji: man, zero-width joiner, woman, zero-width joiner, girl: five code points, one
// character.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string twentyFive = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰";

// Signatures computed independently once with Python, salt "SALT-2", curtime 1800000000:
//   python3 -c 'import
//   hashlib;print(hashlib.sha256("yd-key你好SALT-21800000000yd-secret".encode()).hexdigest())'
//   python3 -c 'import hashlib;q="一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰";
//     print(hashlib.sha256(("yd-key"+q[:10]+str(len(q))+q[-10:]+"SALT-21800000000yd-secret").encode()).hexdigest())'
const std::string signOfHello = "0fb20aa2904cff13f7d5f25862a1803a3b23a0825d5e70180d13169d233c1066";
const std::string signOfTwentyFive =
    "26a9848d15f28ace8b87068f6032aef7102b72a6015748edcea4f5f815ac71d7";

// Returns the first match among the decoded fields. The marker for an absent field differs from an
// empty value, so a test can tell a field that was sent empty from one that was left out.
std::string field(const RecordedRequest& r, const std::string& name) {
    for (const auto& [k, v] : test::formFields(r.body))
        if (k == name) return v;
    return "<missing>";
}

// Plays the service: checks the form and its v3 signature, then answers like Youdao does (a
// bad signature is its error 202).
Reply youdaoService(const RecordedRequest& r) {
    // The comparison is exact: a content type with a charset parameter appended would also get
    // 415.
    if (r.header("Content-Type") != "application/x-www-form-urlencoded")
        return Reply::json(415, "{}");
    // The order of the parts matters to the digest: key, shortened text, salt, time, secret. For
    // the greeting the hashed string is "yd-key你好SALT-21800000000yd-secret", without separators.
    // The text is taken from q after form decoding, so an encoding mistake on the way changes the
    // digest.
    std::string expected =
        SigningKit::sha256Hex(appKey + YoudaoTranslateEngine::truncatedInput(field(r, "q")) +
                              field(r, "salt") + field(r, "curtime") + secret);
    if (field(r, "appKey") != appKey || field(r, "signType") != "v3" ||
        field(r, "sign") != expected)
        return Reply::json(200, R"({"errorCode":"202"})");
    // A braced list with one string becomes a JSON array of one element, because a key and value
    // pair needs two. That gives translation the array shape the engine reads.
    return Reply::json(
        200, nlohmann::json{{"errorCode", "0"}, {"query", field(r, "q")}, {"translation", {"你好"}}}
                 .dump());
}

class YoudaoEngineTest : public testing::Test {
protected:
    // Builds a fresh engine for each call, so a test can vary the credential alone. A credential
    // is the key and the secret joined by "|"; nullopt stands for none stored. The fixed salt
    // replaces a varying one, which would make the expected signature unpredictable.
    YoudaoTranslateEngine engine(std::optional<std::string> credential = appKey + "|" + secret) {
        return YoudaoTranslateEngine(
            "cloud.youdao", server.baseURL(), test::fixedCredential(std::move(credential)),
            NetworkService::session(), [] { return std::string("SALT-2"); }, clock);
    }

    // These are milliseconds: 1,800,000,000,999 becomes curtime 1800000000. Rounding to the
    // nearest second would give 1800000001 and break both the body comparison and the fixed
    // digests.
    ManualClock clock{
        Clock::WallTime(std::chrono::milliseconds(1'800'000'000'999))}; // the fraction is dropped
    LoopbackServer server;
};

const TranslationRequest hello{"你好", "auto", "zh-Hans", std::nullopt};

} // namespace

// Up to 20 characters are signed as they are; longer text becomes the first 10, the count, and the
// last 10. With 21 letters, "abcdefghij" + "21" + "lmnopqrstu" leaves out only k. Counting must
// follow visible characters: three family emoji are 24 UTF-16 units but 3 characters, so they stay
// whole, and two of them around 20 ideographs count as 22, not 30 code points.
TEST(YoudaoSigning, truncatesTheSignedInputByUserPerceivedCharacters) {
    const std::string twenty = "abcdefghijklmnopqrst";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {twenty, twenty},
        {twenty + "u", "abcdefghij21lmnopqrstu"},
        {twentyFive, "一二三四五六七八九十25己庚辛壬癸子丑寅卯辰"},
        {twentyFive + "巳午未申酉", "一二三四五六七八九十30子丑寅卯辰巳午未申酉"},
        {family + "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸" + family,
         family + "一二三四五六七八九22乙丙丁戊己庚辛壬癸" + family},
        {family + family + family, family + family + family},
        {"e\u0301" + twenty,
         "e\u0301abcdefghi21klmnopqrst"}, // e with a combining accent is one character
    };
    for (const auto& [text, shortened] : cases)
        EXPECT_EQ(YoudaoTranslateEngine::truncatedInput(text), shortened) << text;
}

// Two characters are hashed whole, while the 25-character text is hashed as 10 characters, "25"
// and 10 more. The time is passed as text in whole seconds.
TEST(YoudaoSigning, signsAgainstIndependentlyComputedValues) {
    EXPECT_EQ(YoudaoTranslateEngine::sign(appKey, "你好", "SALT-2", "1800000000", secret),
              signOfHello);
    EXPECT_EQ(YoudaoTranslateEngine::sign(appKey, twentyFive, "SALT-2", "1800000000", secret),
              signOfTwentyFive);
}

// Codes without a mapping pass through unchanged, and matching is case-sensitive: "zh-Hant"
// becomes "zh-CHT" but "zh-hant" stays as it is.
TEST(YoudaoSigning, mapsLanguageCodes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"auto", "auto"}, {"zh-Hans", "zh-CHS"}, {"zh", "zh-CHS"}, {"zh-Hant", "zh-CHT"},
        {"en", "en"},     {"ja", "ja"},          {"ko", "ko"},     {"zh-hant", "zh-hant"}};
    for (const auto& [code, youdao] : cases)
        EXPECT_EQ(YoudaoTranslateEngine::lang(code), youdao) << code;
}

TEST_F(YoudaoEngineTest, postsASignedFormInProtocolOrder) {
    server.on("POST", "/api", youdaoService);
    auto result = engine().translate(hello);
    EXPECT_EQ(result,
              (TranslationResult{"你好", "cloud.youdao", ProcessingPath::cloud("有道翻译"), 0}));

    auto sent = server.lastRequest();
    // The parameters belong in the body, so the URL must carry no query.
    EXPECT_EQ(sent.query, "");
    // Comparing the whole body fixes the field order and rules out extra fields. The text is
    // percent-encoded from its UTF-8 bytes: 你 is E4 BD A0 and 好 is E5 A5 BD.
    EXPECT_EQ(sent.body,
              "q=%E4%BD%A0%E5%A5%BD&from=auto&to=zh-CHS&appKey=yd-key&salt=SALT-2&sign=" +
                  signOfHello + "&signType=v3&curtime=1800000000");
    EXPECT_EQ(sent.body.find(secret), std::string::npos)
        << "the secret travels only inside the signature";
}

TEST_F(YoudaoEngineTest, sendsTheWholeTextButSignsItsShortForm) {
    server.on("POST", "/api", youdaoService);
    engine().translate({twentyFive, "zh-Hans", "zh-Hant", std::nullopt});
    auto sent = server.lastRequest();
    EXPECT_EQ(field(sent, "q"), twentyFive);
    EXPECT_EQ(field(sent, "sign"), signOfTwentyFive);
    EXPECT_EQ(field(sent, "from"), "zh-CHS");
    EXPECT_EQ(field(sent, "to"), "zh-CHT");

    // Each of these characters has a meaning in a form. A bare "+" would decode to a space, "&"
    // would end the field, and the literal "%20" has to go out as "%2520" to come back unchanged.
    std::string awkward = "a+b & c=d%20 " + family;
    engine().translate({awkward, "en", "ja", std::nullopt});
    EXPECT_EQ(field(server.lastRequest(), "q"), awkward)
        << "the form decodes to exactly the signed text";
}

// The rows also fix the order of the checks. HTTP status 401 wins over a good body, and errorCode
// 411 wins over a translation that came with it. A code that is no number becomes -1. Several
// translations are joined by a newline, and an empty one keeps its place: "" and "乙" give "\n乙". A
// missing, null or empty translation list counts as an empty response.
TEST_F(YoudaoEngineTest, repliesMapToTextsAndErrors) {
    const std::vector<test::ReplyCase> cases = {
        {Reply::json(200, R"({"errorCode":"0","translation":["甲","乙"]})"), "甲\n乙", {}},
        {Reply::json(200, R"({"errorCode":"0","translation":["","乙"],"basic":{}})"), "\n乙", {}},
        {Reply::json(200, R"({"errorCode":"202"})"), {}, CloudEngineError::http(202)},
        {Reply::json(200, R"({"errorCode":"411","translation":["甲"]})"),
         {},
         CloudEngineError::http(411)},
        {Reply::json(200, R"({"errorCode":"oops"})"), {}, CloudEngineError::http(-1)},
        {Reply::json(200, R"({"errorCode":"0"})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"errorCode":"0","translation":null})"),
         {},
         CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"errorCode":"0","translation":[]})"),
         {},
         CloudEngineError::emptyResponse()},
        {Reply::json(401, R"({"errorCode":"0","translation":["甲"]})"),
         {},
         CloudEngineError::http(401)},
        {Reply::json(500, ""), {}, CloudEngineError::http(500)},
        {Reply::json(200, R"({"translation":["甲"]})"), {}, {}},
        {Reply::json(200, R"({"errorCode":0,"translation":["甲"]})"), {}, {}},
        {Reply::json(200, R"({"errorCode":"0","translation":[1]})"), {}, {}},
        {Reply::text(200, "<html/>"), {}, {}},
        {Reply::text(200, ""), {}, {}},
    };
    test::expectReplyCases(server, "POST", "/api", cases,
                           [&] { return engine().translate(hello); });
    // One request per row means that a failed reply, even a 500, is not retried.
    EXPECT_EQ(server.requestCount(), cases.size());
}

TEST_F(YoudaoEngineTest, anIncompleteCredentialOrPrivacyModeSendsNothing) {
    // The handler is needed although the count below must be zero: the last translation of the
    // test uses it.
    server.on("POST", "/api", youdaoService);
    // Both halves must be present and non-empty, so a lone key, "yd-key|" and "|yd-secret" are
    // refused like no credential at all.
    for (std::optional<std::string> credential :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("yd-key"), std::optional<std::string>("yd-key|"),
          std::optional<std::string>("|yd-secret")})
        EXPECT_EQ(cloudError([&] { engine(credential).translate(hello); }),
                  CloudEngineError::missingKey())
            << credential.value_or("<none>");
    {
        // Privacy mode ends with this block, so the closing brace must come before the final
        // translation.
        test::ScopedPrivacyMode privacy;
        EXPECT_TRUE(test::refusedByPrivacyMode([&] { engine().translate(hello); }));
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(engine().translate(hello).text, "你好") << "privacy mode was restored";
}
