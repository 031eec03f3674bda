/*
 * Tests the cloud translation engine whose requests are signed with HMAC-SHA1 over their own
 * sorted, percent-encoded parameters. The signing helpers are checked first, against a published
 * example and values computed independently. The engine itself then talks to a loopback server,
 * with a fixed clock and nonce so that the whole signature can be predicted. The remaining tests
 * cover how replies become results or errors, and which conditions must stop a request before it
 * is sent.
 */
#include "core/Engines/AliyunTranslateEngine.hpp"
#include "core/Base/Clock.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SigningKit.hpp"
#include "core/Errors/DomainError.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using quillora::test::cloudError;
using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

// Independent values below come from this Python (3.11, hmac/hashlib/urllib), called as noted:
//   import hmac, hashlib, base64, urllib.parse
//   def pop(s): return urllib.parse.quote(s, safe="-_.~")
//   def sign(params, secret):
//       q = "&".join(pop(k) + "=" + pop(v) for k, v in sorted(params.items()))
//       sts = "POST&%2F&" + pop(q)
//       return base64.b64encode(hmac.new((secret + "&").encode(), sts.encode(),
//       hashlib.sha1).digest())

namespace {

constexpr long fixedTime = 1456231584; // 2016-02-23T12:46:24Z
// A real nonce would change the signature on every call; a fixed one lets the tests compare it
// with a constant.
const std::string fixedNonce = "3EE8C1B8-83D3-44AF-A94F-4E0AD82FD612";

// A successful reply with a numeric Code. The tests of reply codes write their JSON by hand to
// vary its form.
std::string translatedReply(const std::string& text) {
    return nlohmann::json{
        {"RequestId", "r-1"}, {"Data", {{"Translated", text}, {"WordCount", "2"}}}, {"Code", 200}}
        .dump();
}

class AliyunEngineTest : public testing::Test {
protected:
    // The credential is one string, the key ID and the secret joined by "|". An empty base stands
    // for the loopback server, because a default argument cannot refer to a non-static member.
    AliyunTranslateEngine engine(std::optional<std::string> credential = "LTAItest|secret",
                                 std::string base = "") {
        return AliyunTranslateEngine(
            "cloud.aliyun", base.empty() ? server.baseURL() : base,
            [credential] { return credential; }, NetworkService::session(), clock,
            [] { return fixedNonce; });
    }

    LoopbackServer server;
    ManualClock clock{Clock::WallTime(std::chrono::seconds(fixedTime))};
};

} // namespace

// The worked example of Alibaba Cloud's RPC "signature mechanism" page (ECS DescribeRegions,
// AccessKey ID "testid", secret "testsecret"): its string to sign and its published signature.
// (A copy of the page shows the "&" between the encoded pairs unencoded; the signature it
// publishes follows from the encoded form, as the algorithm says.)
TEST(AliyunSignature, reproducesThePublishedStringToSign) {
    // Listed out of order on purpose: the expected string starts with AccessKeyId, so the sorting
    // has to come from the engine.
    const AliyunTranslateEngine::Parameters documented = {
        {"TimeStamp", "2016-02-23T12:46:24Z"},
        {"Format", "XML"},
        {"AccessKeyId", "testid"},
        {"Action", "DescribeRegions"},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureNonce", "3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"},
        {"Version", "2014-05-26"},
        {"SignatureVersion", "1.0"},
    };
    // The query is already encoded and is encoded again as a whole, so the ":" of the time goes
    // from %3A to %253A. The "%2F" before it is the encoded path "/".
    const std::string stringToSign =
        "GET&%2F&" +
        AliyunTranslateEngine::popEncode(AliyunTranslateEngine::canonicalizedQuery(documented));
    EXPECT_EQ(stringToSign,
              "GET&%2F&AccessKeyId%3Dtestid%26Action%3DDescribeRegions%26Format%3DXML%26"
              "SignatureMethod%3DHMAC-SHA1%26"
              "SignatureNonce%3D3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf%26SignatureVersion%3D1.0%26"
              "TimeStamp%3D2016-02-23T12%253A46%253A24Z%26Version%3D2014-05-26");
    // The HMAC key is the secret followed by "&"; leaving out that character gives a different
    // signature.
    EXPECT_EQ(SigningKit::hmacSHA1Base64("testsecret&", stringToSign),
              "CT9X0VtwR86fNWSnsc6v8YGOjuE=");
}

TEST(AliyunSignature, signsTheSortedDoublyEncodedQueryAndNeverTheSignatureItself) {
    // The source text mixes a space, reserved characters, the unreserved "~" and Chinese, where
    // common URL encoders disagree with one another.
    AliyunTranslateEngine::Parameters params = {
        {"Action", "TranslateGeneral"},
        {"Version", "2018-10-12"},
        {"Format", "JSON"},
        {"AccessKeyId", "testid"},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureVersion", "1.0"},
        {"SignatureNonce", "3EE8C1B8-83D3-44AF-A94F-4E0AD82FD6CF"},
        {"Timestamp", "2016-02-23T12:46:24Z"},
        {"RegionId", "cn-hangzhou"},
        {"SourceLanguage", "en"},
        {"TargetLanguage", "zh"},
        {"SourceText", "a b+c*d~e&f=g 你好"},
        {"FormatType", "text"},
        {"Scene", "general"},
    };
    // Sorting goes by the parameter names: Format comes before FormatType, and Scene before
    // SignatureMethod.
    EXPECT_EQ(AliyunTranslateEngine::canonicalizedQuery(params),
              "AccessKeyId=testid&Action=TranslateGeneral&Format=JSON&FormatType=text&RegionId=cn-"
              "hangzhou&"
              "Scene=general&SignatureMethod=HMAC-SHA1&SignatureNonce=3EE8C1B8-83D3-44AF-A94F-"
              "4E0AD82FD6CF&"
              "SignatureVersion=1.0&SourceLanguage=en&SourceText=a%20b%2Bc%2Ad~e%26f%3Dg%20%E4%BD%"
              "A0%E5%A5%BD&"
              "TargetLanguage=zh&Timestamp=2016-02-23T12%3A46%3A24Z&Version=2018-10-12");
    // sign(params, "testsecret")
    EXPECT_EQ(AliyunTranslateEngine::signature(params, "testsecret"),
              "dfrFOISQZ4GaEZDg8Lf3T6VCRcc=");
    // A signature already among the parameters is left out of the calculation, so a receiver can
    // pass in everything it got and compare.
    params["Signature"] = "anything";
    EXPECT_EQ(AliyunTranslateEngine::signature(params, "testsecret"),
              "dfrFOISQZ4GaEZDg8Lf3T6VCRcc=");
}

TEST(AliyunSignature, popEncodeLeavesOnlyUnreservedCharacters) {
    EXPECT_EQ(AliyunTranslateEngine::popEncode("aZ09-_.~"), "aZ09-_.~");
    // Not "+", which form encoding would produce and which would change the signed string.
    EXPECT_EQ(AliyunTranslateEngine::popEncode(" "), "%20");
    EXPECT_EQ(AliyunTranslateEngine::popEncode("*"), "%2A");
    EXPECT_EQ(AliyunTranslateEngine::popEncode("+&=/:"), "%2B%26%3D%2F%3A");
    // Each UTF-8 byte is escaped on its own, so this one character takes three escapes.
    EXPECT_EQ(AliyunTranslateEngine::popEncode("你"), "%E4%BD%A0");
    // The percent sign is escaped too, so text that looks encoded is not taken as such. The second
    // encoding pass of the string to sign depends on this.
    EXPECT_EQ(AliyunTranslateEngine::popEncode("%7E"), "%257E");
}

TEST_F(AliyunEngineTest, sendsEveryParameterSignedInTheQueryOfABodylessPost) {
    // The spaces around the text check that the translation is handed on untrimmed.
    server.on("POST", "/", Reply::json(200, translatedReply(" 你好，世界 ")));
    const auto result = engine().translate({"Hello, world", "auto", "zh-Hans", std::nullopt});
    EXPECT_EQ(result, (TranslationResult{" 你好，世界 ", "cloud.aliyun",
                                         ProcessingPath::cloud("阿里翻译"), 0}));

    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/");
    // All parameters travel in the query, so the body has to stay empty.
    EXPECT_EQ(sent.body, "");
    // Comparing the whole multimap also catches an extra or repeated parameter, which a check of
    // single names would miss.
    const std::multimap<std::string, std::string> expected = {
        {"Action", "TranslateGeneral"},
        {"Version", "2018-10-12"},
        {"Format", "JSON"},
        {"AccessKeyId", "LTAItest"},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureVersion", "1.0"},
        {"SignatureNonce", fixedNonce},
        {"Timestamp", "2016-02-23T12:46:24Z"},
        {"RegionId", "cn-hangzhou"},
        {"SourceLanguage", "auto"},
        {"TargetLanguage", "zh"},
        {"SourceText", "Hello, world"},
        {"FormatType", "text"},
        {"Scene", "general"},
        // sign({... the fourteen above ...}, "secret")
        {"Signature", "8w+dMJKunAKmL9dWzJzUjiVdv/k="},
    };
    EXPECT_EQ(sent.params, expected);
    // The Base64 signature travels encoded: its "+", "/" and "=" would change meaning unencoded.
    EXPECT_NE(sent.query.find("Signature=8w%2BdMJKunAKmL9dWzJzUjiVdv%2Fk%3D"), std::string::npos)
        << sent.query;
    // Spaces must travel as %20 here as well, in the same form that was signed.
    EXPECT_NE(sent.query.find("SourceText=Hello%2C%20world"), std::string::npos) << sent.query;
}

TEST_F(AliyunEngineTest, theServerCanRecomputeTheSignatureOfAnAwkwardText) {
    int mismatches = 0;
    server.on("POST", "/", [&](const RecordedRequest& r) {
        // Holds the decoded parameters, Signature included; the calculation ignores that one, so
        // it needs no removing.
        AliyunTranslateEngine::Parameters received(r.params.begin(), r.params.end());
        // If the parameter were absent, operator[] would insert an empty string, which counts as a
        // mismatch.
        if (AliyunTranslateEngine::signature(received, "secret") != received["Signature"])
            ++mismatches;
        return Reply::json(200, translatedReply("好"));
    });
    // Holds a literal "%20" next to real spaces, plus a line break and quotes. The literal must
    // travel as %2520, or it would decode to a space and no longer match what was signed.
    const std::string text = "a b+c*d~e&f=g%20 你好\n\"引号\"";
    engine().translate({text, "zh", "zh-Hant", std::nullopt});
    EXPECT_EQ(mismatches, 0);
    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.params.find("SourceText")->second, text)
        << "decodes to exactly the text that was signed";
    EXPECT_EQ(sent.params.find("SourceLanguage")->second, "zh");
    EXPECT_EQ(sent.params.find("TargetLanguage")->second, "zh-tw");
    EXPECT_NE(sent.query.find("a%20b%2Bc%2Ad~e%26f%3Dg%2520%20%E4%BD%A0"), std::string::npos)
        << sent.query;
}

TEST_F(AliyunEngineTest, languageCodesFollowTheServicesTable) {
    EXPECT_EQ(AliyunTranslateEngine::lang("auto"), "auto");
    EXPECT_EQ(AliyunTranslateEngine::lang("zh-Hans"), "zh");
    EXPECT_EQ(AliyunTranslateEngine::lang("zh-Hant"), "zh-tw");
    // Only the two script-tagged Chinese codes are rewritten in these cases; plain "zh" and "ja"
    // pass through unchanged.
    EXPECT_EQ(AliyunTranslateEngine::lang("zh"), "zh");
    EXPECT_EQ(AliyunTranslateEngine::lang("ja"), "ja");
}

TEST_F(AliyunEngineTest, theBaseURLGetsASlashWhateverItEndsWith) {
    // The slash is added without looking at the end of the base, so "/api" becomes "/api/" and
    // "/api/" becomes "/api//". Each form needs its own route.
    server.on("POST", "/api/", Reply::json(200, translatedReply("好")));
    server.on("POST", "/api//", Reply::json(200, translatedReply("好")));
    engine("LTAItest|secret", server.url("/api")).translate({"a", "en", "zh", std::nullopt});
    EXPECT_EQ(server.lastRequest().path, "/api/");
    engine("LTAItest|secret", server.url("/api/")).translate({"a", "en", "zh", std::nullopt});
    EXPECT_EQ(server.lastRequest().path, "/api//");
}

TEST_F(AliyunEngineTest, replyCodesAndFailuresMapToTheirErrors) {
    struct Case {
        Reply reply;
        std::optional<CloudEngineError> cloud; // absent: success with "好"; else the error
        // Marks replies that are not JSON, or are JSON of the wrong shape. They surface as the
        // JSON library's exception and not as a cloud error.
        bool decoding = false;
    };
    // Code may be a number, a string or absent, and 200 or absent means success. Another code
    // fails even when a translation is present, as with "10001". Text is read as a signed number,
    // so "+13" gives 13; text that is no number, or a value too large such as
    // 18446744073709551615, gives -1. An HTTP status of 403 wins over a Code of "200" in the body.
    // A missing or empty translation is reported as an empty response.
    const std::vector<Case> cases = {
        {Reply::json(200, R"({"Code":200,"Data":{"Translated":"好"}})"), std::nullopt},
        {Reply::json(200, R"({"Code":"200","Data":{"Translated":"好"}})"), std::nullopt},
        {Reply::json(200, R"({"Data":{"Translated":"好"}})"), std::nullopt},
        {Reply::json(200, R"({"Code":"10001","Message":"timeout","Data":{"Translated":"好"}})"),
         CloudEngineError::http(10001)},
        {Reply::json(200, R"({"Code":10002})"), CloudEngineError::http(10002)},
        {Reply::json(200, R"({"Code":18446744073709551615})"), CloudEngineError::http(-1)},
        {Reply::json(200, R"({"Code":"-7"})"), CloudEngineError::http(-7)},
        {Reply::json(200, R"({"Code":"+13"})"), CloudEngineError::http(13)},
        {Reply::json(200, R"({"Code":"InvalidAccessKeyId.NotFound","Message":"x"})"),
         CloudEngineError::http(-1)},
        {Reply::json(200, R"({"Code":"99999999999999999999"})"), CloudEngineError::http(-1)},
        {Reply::json(200, R"({"Code":""})"), CloudEngineError::http(-1)},
        {Reply::json(403, R"({"Code":"200","Data":{"Translated":"好"}})"),
         CloudEngineError::http(403)},
        {Reply::json(200, R"({"RequestId":"r"})"), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"Code":"200","Data":{}})"), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"Code":200,"Data":{"Translated":""}})"),
         CloudEngineError::emptyResponse()},
        {Reply::text(200, "<Error/>"), std::nullopt, true},
        {Reply::text(200, ""), std::nullopt, true},
        {Reply::json(200, "[]"), std::nullopt, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Queues one reply per case, so the cases run in order against the same route.
        server.enqueue("POST", "/", cases[i].reply);
        const TranslationRequest request{"a", "en", "zh", std::nullopt};
        if (cases[i].decoding)
            EXPECT_THROW(engine().translate(request), nlohmann::json::exception) << i;
        else if (cases[i].cloud)
            EXPECT_EQ(cloudError([&] { engine().translate(request); }), *cases[i].cloud) << i;
        else
            EXPECT_EQ(engine().translate(request).text, "好") << i;
    }
    // Exactly one request per case, so no failure leads to a retry.
    EXPECT_EQ(server.requestCount(), cases.size());
}

TEST_F(AliyunEngineTest, anIncompleteCredentialOrUnsafeURLSendsNothing) {
    // No credential, an empty one, one without "|", one without the ID and one without the secret
    // all count as a missing key.
    for (std::optional<std::string> credential :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("LTAIonly"), std::optional<std::string>("|secret"),
          std::optional<std::string>("LTAI|")})
        EXPECT_EQ(cloudError([&] {
                      engine(credential).translate({"a", "en", "zh", std::nullopt});
                  }),
                  CloudEngineError::missingKey())
            << credential.value_or("(none)");
    // Plain http to a remote host, text that is no URL, and a scheme other than HTTP, which is
    // refused even for a loopback address.
    for (const char* base : {"http://mt.cn-hangzhou.aliyuncs.com", "not a url", "ftp://127.0.0.1"})
        EXPECT_EQ(cloudError([&] {
                      // The credential is complete here, so the URL alone causes the error.
                      engine("a|b", base).translate({"a", "en", "zh", std::nullopt});
                  }),
                  CloudEngineError::badURL())
            << base;
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AliyunEngineTest, privacyModeRefusesBeforeAnythingIsSent) {
    // The guard is shared by the whole process, so the setting would leak into later tests if it
    // were not reset.
    PrivacyGuard::shared().setPrivacyMode(true);
    // A shared_ptr runs its deleter even when it holds null, so privacy mode is switched off on
    // every way out of the test, including the return inside FAIL.
    auto restore =
        std::shared_ptr<void>(nullptr, [](void*) { PrivacyGuard::shared().setPrivacyMode(false); });
    try {
        engine().translate({"a", "en", "zh", std::nullopt});
        FAIL() << "privacy mode let a request through";
    } catch (const DomainError& e) {
        // The domain tells a refusal by the guard apart from other errors of the same type.
        EXPECT_EQ(e.domain(), PrivacyGuard::errorDomain);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}
