/*
 * Runs the Baidu and Tencent OCR clients against a local server and checks what they send, how
 * replies become text, positioned lines or errors, and when nothing may be sent at all. The Baidu
 * path first gets a token from the shared cache and then posts the image as a form; the Tencent
 * path signs a JSON body, and the server checks that signature by computing it again. A consent
 * probe records each question put to the user. The checks run in a fixed order: endpoint and
 * credential before the question, and the question before any request.
 */
#include "core/Base/Base64.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Engines/Auxiliary/BaiduOCRService.hpp"
#include "core/Engines/Auxiliary/TencentOCRService.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/TencentTC3Signer.hpp"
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

// A 640 × 480 PNG header followed by bytes whose Base64 holds "+", "/" and "==", the three
// characters a form would garble if they were not escaped.
const std::string testPNG =
    std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x80\0\0\x01\xe0", 24) + "\xfb\xff\xbf";
// The image is 27 bytes, nine full groups of three, which gives these 36 characters without
// padding. The last three bytes, fb ff bf, become "+/+/".
const std::string testBase64 = "iVBORw0KGgoAAAANSUhEUgAAAoAAAAHg+/+/";

constexpr const char* tokenPath = "/oauth/2.0/token";
constexpr const char* baiduPath = "/rest/2.0/ocr/v1/general_basic";
// In UTC this falls on 2023-11-14, the day expected in the Tencent credential scope.
constexpr long fixedTime = 1700000000;

// Returns the first field of that name. The marker text keeps an absent field apart from one that
// was sent empty.
std::string formField(const RecordedRequest& r, const std::string& name) {
    for (const auto& [k, v] : test::formFields(r.body))
        if (k == name) return v;
    return "<missing>";
}

// Counts per path, because a single Baidu recognition may reach the server twice: once for the
// token and once for the image.
std::size_t requestsTo(const LoopbackServer& server, const std::string& path) {
    std::size_t count = 0;
    for (const auto& r : server.requests())
        count += r.path == path;
    return count;
}

Reply tokenReply(const std::string& token, long expiresIn = 2592000) {
    return Reply::json(200,
                       nlohmann::json{{"access_token", token}, {"expires_in", expiresIn}}.dump());
}

Reply baiduWords(const std::vector<std::string>& words) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : words)
        list.push_back({{"words", w}});
    return Reply::json(
        200,
        nlohmann::json{{"log_id", 1}, {"words_result_num", words.size()}, {"words_result", list}}
            .dump());
}

// Records which services the user was asked about and answers with `allow`.
struct ConsentProbe {
    bool allow = true;
    std::vector<std::string> asked;
    // The callback holds a pointer to this probe, so the probe must outlive each use of it. The
    // name is recorded before the answer is given, so refused questions are counted too.
    ConsentCallback callback() {
        return [this](const std::string& name, std::stop_token) {
            asked.push_back(name);
            return allow;
        };
    }
};

class CloudOCRTest : public testing::Test {
protected:
    // Each call builds a new service, but they all use the fixture's one token cache. That is why
    // a token fetched by one recognition can serve the next, even when the credential is passed
    // again.
    BaiduOCRService baidu(std::optional<std::string> credential = "bd-ocr-key|bd-ocr-secret") {
        return BaiduOCRService(test::fixedCredential(std::move(credential)),
                               NetworkService::session(), server.baseURL(), oauth);
    }
    TencentOCRService tencent(std::optional<std::string> credential = "AKIDocr|tc-ocr-secret") {
        return TencentOCRService(test::fixedCredential(std::move(credential)),
                                 NetworkService::session(), server.baseURL(), clock);
    }
    // Plays Tencent: answers `reply` when the request is signed for what arrived (Host header,
    // body bytes, timestamp), and 401 with the service's error otherwise.
    void serveTencent(Reply reply, std::string secretID = "AKIDocr",
                      std::string secretKey = "tc-ocr-secret") {
        // The handler runs after this function has returned, so it captures the reply and the keys
        // by value.
        server.on("POST", "/", [=](const RecordedRequest& r) {
            // The signature is computed from the request as received, so a client that signs a
            // different body, host or time gets the 401. The fallbacks for absent headers let such
            // a request end in a mismatch; without the "0", std::stol would throw on an empty
            // text.
            const std::string expected = TencentTC3Signer::authorization(
                r.header("Host").value_or(""), "ocr", secretID, secretKey, r.body,
                std::stol(r.header("X-TC-Timestamp").value_or("0")));
            if (r.header("Authorization") != expected)
                return Reply::json(
                    401, R"({"Response":{"Error":{"Code":"AuthFailure","Message":"bad"}}})");
            return reply;
        });
    }

    LoopbackServer server;
    ManualClock clock{Clock::WallTime(std::chrono::seconds(fixedTime))};
    // Declared after the server and the clock because its initializer needs both.
    BaiduOAuth oauth{server.baseURL(), clock};
    ConsentProbe consent;
};

} // namespace

// Baidu

TEST_F(CloudOCRTest, baiduSendsTheImageAsAnEscapedFormFieldWithTheToken) {
    server.on("POST", tokenPath, tokenReply("24.ocr-token"));
    server.on("POST", baiduPath, baiduWords({"A", "B"}));
    EXPECT_EQ(baidu().recognize(testPNG, consent.callback()), "A\nB");
    EXPECT_EQ(consent.asked, std::vector<std::string>{"百度 OCR"});

    // The token request must come first, since the recognition carries its result in the query.
    const RecordedRequest token = server.requests().at(0);
    EXPECT_EQ(token.path, tokenPath);
    EXPECT_EQ(token.params.find("client_id")->second, "bd-ocr-key");
    EXPECT_EQ(token.params.find("client_secret")->second, "bd-ocr-secret");

    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, baiduPath);
    EXPECT_EQ(sent.query, "access_token=24.ocr-token");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    // In a form a bare "+" stands for a space, so the Base64 "+/+/" has to travel as
    // "%2B%2F%2B%2F" for the image to survive decoding.
    EXPECT_EQ(sent.body, "image=iVBORw0KGgoAAAANSUhEUgAAAoAAAAHg%2B%2F%2B%2F");
    EXPECT_EQ(formField(sent, "image"), testBase64) << "the form decodes to the Base64 sent";
    EXPECT_EQ(base64::decode(formField(sent, "image")), testPNG) << "the image is unaltered";
    // A single field means that the token travels in the query and is not repeated in the body.
    EXPECT_EQ(test::formFields(sent.body).size(), 1u);
}

TEST_F(CloudOCRTest, baiduEscapesPaddingToo) {
    server.on("POST", tokenPath, tokenReply("24.ocr-token"));
    server.on("POST", baiduPath, baiduWords({"A"}));
    // One more byte makes 28, which leaves a last group of one byte. A zero byte encodes as
    // "AA==", so the padding signs appear and must be escaped as "%3D".
    const std::string padded = testPNG + '\0';
    baidu().recognize(padded, consent.callback());
    const std::string body = server.lastRequest().body;
    EXPECT_TRUE(body.ends_with("%2F%2B%2FAA%3D%3D")) << body;
    EXPECT_EQ(base64::decode(formField(server.lastRequest(), "image")), padded);
}

TEST_F(CloudOCRTest, baiduLinesBecomeAnOCRResultWithoutGeometry) {
    server.on("POST", tokenPath, tokenReply("24.ocr-token"));
    server.on("POST", baiduPath, baiduWords({"第一行", "second line"}));
    const OCRResult result = baidu().recognizeResult(testPNG, consent.callback());
    // The reply carries no size; 640 by 480 is read from the header of the image that was sent.
    EXPECT_EQ(result.imageSize, (Size{640, 480}));
    EXPECT_EQ(result.engine, "百度 OCR");
    ASSERT_EQ(result.lines.size(), 2u);
    // The reply gives text without positions, so the box stays empty, the confidence is 0 and
    // there is no quad.
    EXPECT_EQ(result.lines[0], (OCRLine{"第一行", Rect(), 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(result.lines[1].text, "second line");
    EXPECT_EQ(result.regions, std::nullopt);
}

TEST_F(CloudOCRTest, baiduRepliesMapToTextsAndErrors) {
    struct Case {
        Reply reply;
        std::optional<std::string> text;
        std::optional<CloudEngineError> error; // neither: a decoding error
    };
    // The rows fix an order of checks. The HTTP status comes first, so a 401 with words is
    // http(401). Then comes "error_code", which wins over any words beside it. Last comes the
    // joined text: an empty first line is kept, giving "\nB", but a result that is empty as a
    // whole is an empty response. Fields of the wrong type surface as JSON exceptions.
    const std::vector<Case> cases = {
        {baiduWords({"A", "B"}), "A\nB", {}},
        {baiduWords({"", "B"}), "\nB", {}},
        {Reply::json(200, R"({"words_result":[{"words":"A"},{"words":"B"}],"error_code":110})"),
         {},
         CloudEngineError::http(110)},
        {Reply::json(200,
                     R"({"error_code":17,"error_msg":"Open api daily request limit reached"})"),
         {},
         CloudEngineError::http(17)},
        {Reply::json(200, R"({"words_result":[]})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"words_result":[{"words":""}]})"),
         {},
         CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"words_result":null})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(401, R"({"words_result":[{"words":"A"}]})"), {}, CloudEngineError::http(401)},
        {Reply::json(503, ""), {}, CloudEngineError::http(503)},
        {Reply::json(200, R"({"words_result":[{"text":"A"}]})"), {}, {}},
        {Reply::json(200, R"({"words_result":{"words":"A"}})"), {}, {}},
        {Reply::json(200, R"({"error_code":"110"})"), {}, {}},
        {Reply::json(200, R"([{"words":"A"}])"), {}, {}},
        {Reply::text(200, "<html>gateway</html>", "text/html"), {}, {}},
    };
    server.on("POST", tokenPath, tokenReply("24.ocr-token"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // One reply is queued for each case and one recognition takes it, so each case must run
        // exactly once to stay in step.
        server.enqueue("POST", baiduPath, cases[i].reply);
        auto run = [&] { return baidu().recognize(testPNG, consent.callback()); };
        if (cases[i].text)
            EXPECT_EQ(run(), *cases[i].text) << "case " << i;
        else if (cases[i].error)
            EXPECT_EQ(cloudError(run), *cases[i].error) << "case " << i;
        else
            EXPECT_THROW(run(), nlohmann::json::exception) << "case " << i;
    }
    EXPECT_EQ(requestsTo(server, tokenPath), 1u) << "one token served every recognition";
}

TEST_F(CloudOCRTest, baiduRefetchesTheTokenAfterItExpires) {
    server.enqueue("POST", tokenPath, tokenReply("24.first", 7200));
    server.enqueue("POST", tokenPath, tokenReply("24.second", 7200));
    server.on("POST", baiduPath, baiduWords({"A"}));
    baidu().recognize(testPNG, consent.callback());
    // A lifetime of 7200 seconds is served for 3600. After 59 minutes the first token still holds,
    // and the one minute added below reaches the expiry exactly.
    clock.advance(std::chrono::minutes(59));
    baidu().recognize(testPNG, consent.callback());
    EXPECT_EQ(server.lastRequest().query, "access_token=24.first");
    clock.advance(std::chrono::minutes(1));
    baidu().recognize(testPNG, consent.callback());
    EXPECT_EQ(server.lastRequest().query, "access_token=24.second");
    EXPECT_EQ(requestsTo(server, tokenPath), 2u);
    EXPECT_EQ(requestsTo(server, baiduPath), 3u);
}

TEST_F(CloudOCRTest, baiduReportsAChangedSecretKeyInsteadOfUsingTheCachedToken) {
    // The endpoint looks at the secret, so a changed one is noticed only if the client really asks
    // again. A cache that went by the API key alone would hand out the earlier token and the
    // recognition would wrongly succeed.
    server.on("POST", tokenPath, [](const RecordedRequest& r) {
        if (r.params.find("client_secret")->second != "bd-ocr-secret")
            return Reply::json(
                401,
                R"({"error":"invalid_client","error_description":"Client authentication failed"})");
        return tokenReply("24.ocr-token");
    });
    server.on("POST", baiduPath, baiduWords({"A"}));
    EXPECT_EQ(baidu().recognize(testPNG, consent.callback()), "A");
    EXPECT_EQ(
        cloudError([&] { baidu("bd-ocr-key|mistyped").recognize(testPNG, consent.callback()); }),
        CloudEngineError::http(401));
    EXPECT_EQ(requestsTo(server, baiduPath), 1u) << "no recognition without a token";
}

TEST_F(CloudOCRTest, baiduPassesTokenFailuresOnAndRefusesAnUnsafeToken) {
    // Neither of the first two failures leaves a token in the cache, so each later call asks again
    // and takes the next queued reply.
    server.enqueue("POST", tokenPath, Reply::json(200, R"({"error":"invalid_client"})"));
    EXPECT_EQ(cloudError([&] { baidu().recognize(testPNG, consent.callback()); }),
              CloudEngineError::missingKey());
    server.enqueue("POST", tokenPath, Reply::json(502, "{}"));
    EXPECT_EQ(cloudError([&] { baidu().recognize(testPNG, consent.callback()); }),
              CloudEngineError::http(502));
    // A token that would add a query item of its own is not put into the URL.
    server.enqueue("POST", tokenPath, tokenReply("24.x&access_token=other"));
    EXPECT_EQ(cloudError([&] { baidu().recognize(testPNG, consent.callback()); }),
              CloudEngineError::badURL());
    // In all three cases the recognition endpoint stays untouched, including the last one, where a
    // token did arrive.
    EXPECT_EQ(requestsTo(server, baiduPath), 0u);
}

// Tencent

TEST_F(CloudOCRTest, tencentSendsASignedGeneralBasicRequest) {
    serveTencent(Reply::json(
        200,
        R"({"Response":{"TextDetections":[{"DetectedText":"甲"},{"DetectedText":"乙"}],"RequestId":"r"}})"));
    // The server returns this text only when the signature matches, so the check covers the
    // signing as well as the parsing.
    EXPECT_EQ(tencent().recognize(testPNG, consent.callback()), "甲\n乙");
    EXPECT_EQ(consent.asked, std::vector<std::string>{"腾讯 OCR"});

    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/");
    EXPECT_EQ(sent.query, "");
    EXPECT_EQ(sent.body, R"({"ImageBase64":")" + testBase64 + R"("})");
    // The bytes sent equal those of the static builder, which matters because the signature is
    // computed over the body.
    EXPECT_EQ(sent.body, TencentOCRService::requestBody(testPNG));
    EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent.header("X-TC-Action"), "GeneralBasicOCR");
    EXPECT_EQ(sent.header("X-TC-Version"), "2018-11-19");
    EXPECT_EQ(sent.header("X-TC-Timestamp"), std::to_string(fixedTime));
    EXPECT_EQ(sent.header("X-TC-Region"), "ap-guangzhou");
    // The scope's day comes from the fixture's clock, the same source as the timestamp header, and
    // "ocr" is the service name the server signs with.
    EXPECT_NE(sent.header("Authorization")->find("Credential=AKIDocr/2023-11-14/ocr/tc3_request"),
              std::string::npos);
    // The secret key goes into the computation of the signature, so its text should appear in no
    // header and, as checked below, not in the body.
    for (const auto& [name, value] : sent.headers)
        EXPECT_EQ(value.find("tc-ocr-secret"), std::string::npos) << name;
    EXPECT_EQ(sent.body.find("tc-ocr-secret"), std::string::npos);
}

TEST_F(CloudOCRTest, tencentTakesTheRegionFromAThirdField) {
    // The region falls back to "ap-guangzhou" when the third field is absent or empty, and
    // whatever follows a third field has no effect.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AKIDocr|tc-ocr-secret", "ap-guangzhou"},
        {"AKIDocr|tc-ocr-secret|", "ap-guangzhou"},
        {"AKIDocr|tc-ocr-secret|ap-shanghai", "ap-shanghai"},
        {"AKIDocr|tc-ocr-secret|ap-hongkong|ignored", "ap-hongkong"},
    };
    serveTencent(Reply::json(200, R"({"Response":{"TextDetections":[{"DetectedText":"甲"}]}})"));
    for (const auto& [credential, region] : cases) {
        EXPECT_EQ(tencent(credential).recognize(testPNG, consent.callback()), "甲") << credential;
        EXPECT_EQ(server.lastRequest().header("X-TC-Region"), region) << credential;
    }
}

TEST_F(CloudOCRTest, tencentSendsAnEmptyFieldUnchanged) {
    // The server is told to sign with an empty id too. The call can succeed only if the client
    // passes the empty field on as it is.
    serveTencent(Reply::json(200, R"({"Response":{"TextDetections":[{"DetectedText":"甲"}]}})"), "",
                 "tc-ocr-secret");
    EXPECT_EQ(tencent("|tc-ocr-secret").recognize(testPNG, consent.callback()), "甲");
    EXPECT_NE(server.lastRequest().header("Authorization")->find("Credential=/2023-11-14/ocr/"),
              std::string::npos);
}

TEST_F(CloudOCRTest, tencentRepliesMapToTextsAndErrors) {
    struct Case {
        std::string body;
        int status = 200;
        std::optional<std::string> text;
        std::optional<CloudEngineError> error; // neither: a decoding error
    };
    // The HTTP status wins over the body, and an "Error" object inside a 200 reply wins over
    // detections beside it and is reported as http(400). An empty "Response" is an empty response,
    // but a missing one is a decoding error. Null counts as absent for both "Error" and
    // "TextDetections", while an "Error" without its "Message" cannot be decoded.
    const std::vector<Case> cases = {
        {R"({"Response":{"TextDetections":[{"DetectedText":"A"},{"DetectedText":"B"}]}})",
         200,
         "A\nB",
         {}},
        {R"({"Response":{"Error":{"Code":"FailedOperation.ImageDecodeFailed","Message":"decode"},"TextDetections":[{"DetectedText":"A"}]}})",
         200,
         {},
         CloudEngineError::http(400)},
        {R"({"Response":{}})", 200, {}, CloudEngineError::emptyResponse()},
        {R"({"Response":{"TextDetections":[]}})", 200, {}, CloudEngineError::emptyResponse()},
        {R"({"Response":{"TextDetections":null,"Error":null}})",
         200,
         {},
         CloudEngineError::emptyResponse()},
        {R"({"Response":{"TextDetections":[{"DetectedText":"A"}]}})",
         500,
         {},
         CloudEngineError::http(500)},
        {R"({})", 200, {}, {}},
        {R"({"Response":"busy"})", 200, {}, {}},
        {R"({"Response":{"Error":{"Code":"X"}}})", 200, {}, {}},
        {R"({"Response":{"TextDetections":[{"Confidence":99}]}})", 200, {}, {}},
        {"not json", 200, {}, {}},
    };
    serveTencent(Reply::json(200, "{}")); // replaced below by queued replies
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The queued reply is used instead of the signing handler, so these cases test the parsing
        // alone.
        server.enqueue("POST", "/", Reply::json(cases[i].status, cases[i].body));
        auto run = [&] { return tencent().recognize(testPNG, consent.callback()); };
        if (cases[i].text)
            EXPECT_EQ(run(), *cases[i].text) << "case " << i;
        else if (cases[i].error)
            EXPECT_EQ(cloudError(run), *cases[i].error) << "case " << i;
        else
            EXPECT_THROW(run(), nlohmann::json::exception) << "case " << i;
    }
}

TEST_F(CloudOCRTest, tencentLinesBecomeAnOCRResultInTheImagesSpace) {
    // Pixel rectangles with the origin at the top-left of the 640 × 480 image.
    serveTencent(Reply::json(200, R"({"Response":{"TextDetections":[
        {"DetectedText":"Hello","Confidence":98,
         "ItemPolygon":{"X":64,"Y":48,"Width":320,"Height":24},
         "Polygon":[{"X":64,"Y":48},{"X":384,"Y":48},{"X":384,"Y":72},{"X":64,"Y":72}]},
        {"DetectedText":"world","Confidence":90,
         "ItemPolygon":{"X":64,"Y":72,"Width":160,"Height":24}},
        {"DetectedText":"Far below","ItemPolygon":{"X":"64"}}
    ]}})"));
    const OCRResult result = tencent().recognizeResult(testPNG, consent.callback());
    EXPECT_EQ(result.imageSize, (Size{640, 480}));
    EXPECT_EQ(result.engine, "腾讯 OCR");
    ASSERT_EQ(result.lines.size(), 3u);

    const OCRLine& hello = result.lines[0];
    EXPECT_EQ(hello.text, "Hello");
    // The service reports percent, the result a fraction: 98 becomes 0.98.
    EXPECT_DOUBLE_EQ(hello.confidence, 0.98);
    // Boxes are fractions of the image with the origin at the bottom-left, so y is turned over: x
    // is 64/640 = 0.1, and y is 1 - (48 + 24)/480 = 0.85, the lower edge. The sizes are 320/640 =
    // 0.5 and 24/480 = 0.05.
    EXPECT_DOUBLE_EQ(hello.box.x, 0.1);
    EXPECT_DOUBLE_EQ(hello.box.y, 0.85);
    EXPECT_DOUBLE_EQ(hello.box.width, 0.5);
    EXPECT_DOUBLE_EQ(hello.box.height, 0.05);
    ASSERT_TRUE(hello.quad);
    ASSERT_EQ(hello.quad->size(), 4u);
    // The corners keep the order in which they were sent while each y is turned over: the first
    // gives 1 - 48/480 = 0.9, and the third gives 384/640 = 0.6 and 1 - 72/480 = 0.85.
    EXPECT_DOUBLE_EQ((*hello.quad)[0].y, 0.9) << "top-left corner";
    EXPECT_DOUBLE_EQ((*hello.quad)[2].x, 0.6) << "bottom-right corner";
    EXPECT_DOUBLE_EQ((*hello.quad)[2].y, 0.85);

    EXPECT_FALSE(result.lines[1].quad);
    // The upper edge is 1 - 72/480 = 0.85, which is the lower edge of "Hello", so the two lines
    // touch.
    EXPECT_DOUBLE_EQ(result.lines[1].box.maxY(), 0.85);
    // Here "X" is a string and the other numbers are absent. Broken geometry costs the line its
    // box, not the whole reply.
    EXPECT_EQ(result.lines[2].box, Rect()) << "malformed geometry is left out, the text kept";
    EXPECT_EQ(result.lines[2].confidence, 0);

    // Adjacent lines form one paragraph of the assembled text.
    const OCRResult twoLines{
        result.imageSize, {result.lines[0], result.lines[1]}, std::nullopt, ""};
    // Joined with a space, unlike the plain recognition text, which puts a line break between
    // detections.
    EXPECT_EQ(twoLines.plainText(), "Hello world");
}

TEST_F(CloudOCRTest, tencentWithoutAKnownImageSizeKeepsTheTextOnly) {
    const std::string body =
        R"({"Response":{"TextDetections":[{"DetectedText":"A","ItemPolygon":{"X":1,"Y":2,"Width":3,"Height":4}}]}})";
    // An unset size leaves nothing to divide the pixels by, so the box stays empty.
    const OCRResult result = TencentOCRService::parseResult(body, Size{});
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0].box, Rect());
    // With 10 by 8 pixels the same body gives 1/10, 1 - (2 + 4)/8 = 0.25, 3/10 and 4/8.
    EXPECT_EQ(TencentOCRService::parseResult(body, Size{10, 8}).lines[0].box,
              Rect(0.1, 0.25, 0.3, 0.5));
}

// Both

TEST_F(CloudOCRTest, nothingIsSentWithoutACompleteCredentialOrConsent) {
    // Working replies are in place for both services, so a request count of zero below is the
    // clients' own doing.
    server.on("POST", tokenPath, tokenReply("24.ocr-token"));
    server.on("POST", baiduPath, baiduWords({"A"}));
    serveTencent(Reply::json(200, R"({"Response":{"TextDetections":[{"DetectedText":"A"}]}})"));

    for (std::optional<std::string> credential :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("only-one-field")}) {
        EXPECT_EQ(cloudError([&] { baidu(credential).recognize(testPNG, consent.callback()); }),
                  CloudEngineError::missingKey());
        EXPECT_EQ(cloudError([&] { tencent(credential).recognize(testPNG, consent.callback()); }),
                  CloudEngineError::missingKey());
    }
    EXPECT_TRUE(consent.asked.empty()) << "no question for a request that cannot be made";

    consent.allow = false;
    EXPECT_EQ(cloudError([&] { baidu().recognize(testPNG, consent.callback()); }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(cloudError([&] { tencent().recognizeResult(testPNG, consent.callback()); }),
              CloudEngineError::consentDenied());
    // A null callback counts as a refusal. It records nothing, so the probe ends up with two
    // questions from three refused calls.
    EXPECT_EQ(cloudError([&] { baidu().recognizeResult(testPNG, nullptr); }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(consent.asked.size(), 2u);
    EXPECT_EQ(server.requestCount(), 0u) << "a refusal sends not even the token request";

    // "only-one-field|" passes the credential check and sends its empty second field.
    consent.allow = true;
    EXPECT_EQ(baidu("only-one-field|").recognize(testPNG, consent.callback()), "A");
    // The token request is the first one the server sees in this test, as the calls above sent
    // nothing.
    EXPECT_EQ(server.requests().at(0).params.find("client_secret")->second, "");
}

TEST_F(CloudOCRTest, anAnswerAfterTheCallerGaveUpSendsNothing) {
    std::stop_source stop;
    // The user says yes, but the caller has stopped in the meantime. The token must therefore be
    // checked again after the question, or the request would go out on the strength of that
    // answer.
    auto giveUp = [&](const std::string&, std::stop_token) {
        stop.request_stop();
        return true;
    };
    EXPECT_THROW(baidu().recognize(testPNG, giveUp, stop.get_token()), CancellationError);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CloudOCRTest, privacyModeRefusesBothServices) {
    server.on("POST", tokenPath, tokenReply("24.ocr-token"));
    server.on("POST", baiduPath, baiduWords({"A"}));
    serveTencent(Reply::json(200, R"({"Response":{"TextDetections":[{"DetectedText":"A"}]}})"));
    {
        // Consent is granted and both services would answer, so privacy mode is what holds the
        // requests back.
        test::ScopedPrivacyMode privacy;
        EXPECT_TRUE(
            test::refusedByPrivacyMode([&] { baidu().recognize(testPNG, consent.callback()); }));
        EXPECT_TRUE(
            test::refusedByPrivacyMode([&] { tencent().recognize(testPNG, consent.callback()); }));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// The credentials are complete and the probe would allow the call, so the address is the one thing
// that can be refused. It is refused before the user is asked, as the empty list at the end shows.
TEST_F(CloudOCRTest, anUnusableEndpointIsABadURLBeforeAnyQuestion) {
    BaiduOCRService badBaidu(test::fixedCredential("k|s"), NetworkService::session(), "not a url",
                             oauth);
    TencentOCRService badTencent(test::fixedCredential("k|s"), NetworkService::session(),
                                 "http://example.com", clock);
    EXPECT_EQ(cloudError([&] { badBaidu.recognize(testPNG, consent.callback()); }),
              CloudEngineError::badURL());
    EXPECT_EQ(cloudError([&] { badTencent.recognize(testPNG, consent.callback()); }),
              CloudEngineError::badURL());
    EXPECT_TRUE(consent.asked.empty());
}
