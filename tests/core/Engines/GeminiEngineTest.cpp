/*
 * Tests GeminiEngine in its two modes against a loopback server: translate, which returns one
 * joined and trimmed text, and translateStreaming, which hands out pieces as server-sent events
 * arrive. Both modes build the same kind of request, with the model in the path and the key in a
 * header, and both refuse a missing key, a broken URL or privacy mode before sending. The default
 * prompt comes from the process-wide PromptContext, so the fixture resets it before each test.
 * Failures of a stream show up when it is read, which is why those tests call next or collect
 * inside the checked lambda.
 */
#include "core/Engines/GeminiEngine.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/LLM/TranslationPrompt.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using quillora::test::cloudError;
using test::Gate;
using test::LoopbackServer;
using test::Reply;

namespace {

// The outer spaces are deliberate: the request body test expects them to reach the service
// untouched, although the reply text is trimmed. Tests that need an override work on a copy.
const TranslationRequest hello{"  Hello, world  ", "en", "zh-Hans", std::nullopt};
// Both paths contain the default model of engine() below, so the two must change together or the
// scripted replies will not be found.
const std::string oneShotPath = "/v1beta/models/gemini-2.5-flash:generateContent";
const std::string streamPath = "/v1beta/models/gemini-2.5-flash:streamGenerateContent";

// Puts all the texts into the parts of a single candidate, so reply({" ", "世界"}) is one message in
// two pieces and not two alternatives.
std::string reply(const std::vector<std::string>& parts) {
    nlohmann::json content = {{"role", "model"}, {"parts", nlohmann::json::array()}};
    for (const auto& p : parts)
        content["parts"].push_back({{"text", p}});
    // The extra pair of braces around the candidate makes "candidates" an array holding one
    // object, which is the shape the engine reads.
    return nlohmann::json{
        {"candidates", {{{"content", content}, {"finishReason", "STOP"}, {"index", 0}}}},
        {"usageMetadata", {{"promptTokenCount", 12}}}}
        .dump();
}

class GeminiEngineTest : public testing::Test {
protected:
    // PromptContext is shared by the whole process and a test below leaves the casual persona in
    // it. Without this reset, the expected system prompt would depend on the order in which tests
    // run.
    void SetUp() override { PromptContext::shared().update(TranslationPersona::standard, {}); }

    // The default key is the value expectKeyOnlyInHeader looks for, so tests using that helper
    // keep the default or pass the same string. As the key is captured by value, the callback
    // stays valid after this call returns.
    GeminiEngine engine(std::optional<std::string> key = "AIza-test-key",
                        std::string model = "gemini-2.5-flash", std::string base = "") {
        return GeminiEngine(
            "cloud.gemini", base.empty() ? server.baseURL() : base, model, [key] { return key; },
            NetworkService::session());
    }

    // The key travels in its header and never in a URL.
    void expectKeyOnlyInHeader(const test::RecordedRequest& sent) {
        EXPECT_EQ(sent.header("x-goog-api-key"), "AIza-test-key");
        // Searches the raw query for the start of the key, which catches it under any parameter
        // name, not just "key".
        EXPECT_EQ(sent.query.find("AIza"), std::string::npos);
        EXPECT_EQ(sent.params.count("key"), 0u);
        EXPECT_FALSE(sent.hasHeader("Authorization"));
    }

    LoopbackServer server;
};

} // namespace

TEST_F(GeminiEngineTest, oneShotPutsTheModelInThePathAndTheKeyInAHeader) {
    // The whitespace sits at the outer ends of the two parts. Joining gives "\n 你好，世界 \n", and
    // trimming the joined text leaves "你好，世界".
    server.on("POST", oneShotPath, Reply::json(200, reply({"\n 你好，", "世界 \n"})));
    auto result = engine().translate(hello);
    EXPECT_EQ(result, (TranslationResult{"你好，世界", "cloud.gemini",
                                         ProcessingPath::cloud("Gemini"), 0}));

    auto sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, oneShotPath);
    EXPECT_EQ(sent.query, "");
    expectKeyOnlyInHeader(sent);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // No role on the system instruction, "user" on the one content, no "stream" member.
    auto expected = nlohmann::ordered_json{
        {"systemInstruction",
         {{"parts",
           {{{"text", TranslationPrompt::system("zh-Hans", TranslationPersona::standard)}}}}}},
        {"contents", {{{"role", "user"}, {"parts", {{{"text", "  Hello, world  "}}}}}}},
        {"generationConfig", {{"temperature", 0.2}}}};
    EXPECT_EQ(sent.body, expected.dump());
}

TEST_F(GeminiEngineTest, anEmptyOverrideIsSentAsTheSystemInstruction) {
    server.on("POST", oneShotPath, Reply::json(200, reply({"好"})));
    // Fills the context with a persona and a term that would show up in a default prompt. An
    // engine that took the empty override for "none given" would send that prompt and fail the
    // check.
    PromptContext::shared().update(TranslationPersona::casual, {{"a", "b"}});
    auto request = hello;
    // An optional holding "" is not the same as nullopt: the first replaces the prompt with
    // nothing, the second asks for the default.
    request.systemOverride = "";
    engine().translate(request);
    EXPECT_EQ(
        nlohmann::json::parse(server.lastRequest().body)["systemInstruction"]["parts"][0]["text"],
        "");
}

TEST_F(GeminiEngineTest, oneShotFailuresMapToTheirErrors) {
    // Error statuses are reported by number and their bodies play no part. From status 200
    // onwards, the question is whether any text other than whitespace is left after joining and
    // trimming.
    const std::vector<std::pair<Reply, CloudEngineError>> cases = {
        {Reply::json(400, R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})"),
         CloudEngineError::http(400)},
        {Reply::json(403, R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})"),
         CloudEngineError::http(403)},
        {Reply::json(429, R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})"),
         CloudEngineError::http(429)},
        {Reply::text(503, "<html>unavailable</html>"), CloudEngineError::http(503)},
        // A reply without text is empty, whatever its shape; it is never a decoding error.
        {Reply::json(200, "{}"), CloudEngineError::emptyResponse()},
        {Reply::text(200, "this is not json"), CloudEngineError::emptyResponse()},
        {Reply::text(200, ""), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"candidates":[]})"), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"candidates":[{"finishReason":"SAFETY"}]})"),
         CloudEngineError::emptyResponse()},
        {Reply::json(200, reply({" \n\t "})), CloudEngineError::emptyResponse()},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.enqueue("POST", oneShotPath, cases[i].first);
        EXPECT_EQ(cloudError([&] { engine().translate(hello); }), cases[i].second) << i;
    }
}

TEST_F(GeminiEngineTest, aMissingKeyOrABrokenURLSendsNothing) {
    // Runs both modes with an absent and an empty key. The streaming call and collect() share one
    // lambda, so the check holds whether the error comes when the stream is made or when it is
    // read.
    for (auto key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        EXPECT_EQ(cloudError([&] { engine(key).translate(hello); }),
                  CloudEngineError::missingKey());
        EXPECT_EQ(cloudError([&] { engine(key).translateStreaming(hello).collect(); }),
                  CloudEngineError::missingKey());
    }
    // The model is inserted unescaped: a space breaks the URL.
    EXPECT_EQ(cloudError([&] { engine("k", "gemini 2.5").translate(hello); }),
              CloudEngineError::badURL());
    EXPECT_EQ(cloudError([&] { engine("k", "gemini 2.5").translateStreaming(hello).collect(); }),
              CloudEngineError::badURL());
    // The model is valid here, so what is refused is plain http to a remote host.
    EXPECT_EQ(cloudError([&] {
                  engine("k", "gemini-2.5-flash", "http://generativelanguage.googleapis.com")
                      .translate(hello);
              }),
              CloudEngineError::badURL());
    // None of the seven calls above, four for the keys and three for the URLs, may have reached
    // the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(GeminiEngineTest, aModelWithASlashIsInsertedUnescaped) {
    server.on("POST", "/v1beta/models/tunedModels/mine:generateContent",
              Reply::json(200, reply({"好"})));
    EXPECT_EQ(engine("AIza-test-key", "tunedModels/mine").translate(hello).text, "好");
}

TEST_F(GeminiEngineTest, privacyModeRefusesBothModesBeforeAnythingIsSent) {
    PrivacyGuard::shared().setPrivacyMode(true);
    // The deleter runs on every way out of the test, even with a null pointer, and switches the
    // process-wide guard off again for the tests that follow.
    auto restore =
        std::shared_ptr<void>(nullptr, [](void*) { PrivacyGuard::shared().setPrivacyMode(false); });
    // Mode 0 is the one-shot call and mode 1 the stream. ADD_FAILURE records the problem and
    // carries on, so a failure in the first mode does not hide the result of the second.
    for (int mode = 0; mode < 2; ++mode) {
        try {
            if (mode == 0)
                engine().translate(hello);
            else
                engine().translateStreaming(hello).collect();
            ADD_FAILURE() << "mode " << mode << " was not refused";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), PrivacyGuard::errorDomain);
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(GeminiEngineTest, streamsChunkByChunkAcrossSplitWrites) {
    // The gate holds back everything after the first write until the test opens it. An engine that
    // waited for the complete response could not deliver "你", because the gate is opened only
    // after that chunk has been read.
    auto rest = Gate::make();
    // Byte 25 lies inside the JSON, after the 6 bytes of "data: ", so the first write holds no
    // complete event. The parser must keep the fragment and join it to the next write before
    // decoding.
    std::string second = "data: " + reply({"好"}) + "\r\n\r\n";
    // Events without text, such as a candidate with no parts, bare usage data or a payload that is
    // not JSON, are skipped and do not end the stream. The parts of one event are joined into one
    // chunk, so " " and "世界" arrive as " 世界".
    Reply stream = Reply::sseRaw({
        "data: " + reply({"你"}) + "\r\n\r\n",
        second.substr(0, 25), // a payload split across writes
        second.substr(25),
        "data: " + nlohmann::json{{"candidates", {{{"content", {{"role", "model"}}}}}}}.dump() +
            "\r\n\r\n", // no parts
        "data: {\"usageMetadata\":{}}\r\n\r\n", "data: not json\r\n\r\n",
        "data: " + reply({" ", "世界"}) + "\r\n\r\n", // kept untrimmed
    });
    stream.withChunkGate(1, rest);
    server.on("POST", streamPath, stream);

    auto chunks = engine().translateStreaming(hello);
    EXPECT_EQ(chunks.next(), "你") << "the first chunk arrives before the server writes the rest";
    rest->open();
    // Three of the remaining events carry no text, so two chunks are left, and the space in front
    // of the second shows that streaming does not trim.
    EXPECT_EQ(chunks.collect(), (std::vector<std::string>{"好", " 世界"}));

    auto sent = server.lastRequest();
    EXPECT_EQ(sent.path, streamPath);
    // This parameter selects server-sent events; the mode is chosen by path and query, so the body
    // needs no "stream" member.
    EXPECT_EQ(sent.query, "alt=sse");
    expectKeyOnlyInHeader(sent);
    EXPECT_FALSE(nlohmann::json::parse(sent.body).contains("stream"));
}

TEST_F(GeminiEngineTest, anErrorObjectEndsTheStreamWithItsCode) {
    // The error arrives inside an event after text has already been delivered. The reader keeps
    // "部分", and the next read throws with the code 503 taken from the error object, so the third
    // event is not handed out.
    server.on(
        "POST", streamPath,
        Reply::sse(
            {reply({"部分"}),
             R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})",
             reply({"不应出现"})}));
    auto stream = engine().translateStreaming(hello);
    EXPECT_EQ(stream.next(), "部分");
    EXPECT_EQ(cloudError([&] { stream.next(); }), CloudEngineError::http(503));
}

TEST_F(GeminiEngineTest, streamFailuresEndTheStream) {
    // A stream that ends without any text is emptyResponse, even if events with a finish reason or
    // an empty text came through. An error object without a code gives -1, and a code written as
    // the string "429" is read as the number 429.
    const std::vector<std::pair<Reply, CloudEngineError>> cases = {
        {Reply::json(429, R"({"error":{"code":429}})"), CloudEngineError::http(429)},
        {Reply::json(500, "{}"), CloudEngineError::http(500)},
        {Reply::sse({}), CloudEngineError::emptyResponse()},
        {Reply::sse({R"({"candidates":[{"finishReason":"SAFETY"}]})", reply({""})}),
         CloudEngineError::emptyResponse()},
        {Reply::sse({R"({"error":{"message":"no code","status":"INTERNAL"}})"}),
         CloudEngineError::http(-1)},
        {Reply::sse({R"({"error":{"code":"429"}})"}), CloudEngineError::http(429)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.enqueue("POST", streamPath, cases[i].first);
        EXPECT_EQ(cloudError([&] { engine().translateStreaming(hello).collect(); }),
                  cases[i].second)
            << i;
    }
}

TEST(GeminiReplyText, readsTheFirstCandidatesPartsAndNeverFails) {
    // The parts of the first candidate are joined and later candidates ignored, so the first case
    // gives "甲乙" without "丙". Parts whose text is missing, null or a number are passed over, and a
    // body of the wrong shape gives "" instead of throwing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"candidates":[{"content":{"parts":[{"text":"甲"},{"text":"乙"}]}},{"content":{"parts":[{"text":"丙"}]}}]})",
         "甲乙"},
        {R"({"candidates":[{"content":{"parts":[{"text":"甲"},{"inlineData":{}},{"text":"乙"}]}}]})",
         "甲乙"},
        {R"({"candidates":[{"content":{"parts":[{"text":null},{"text":7}]}}]})", ""},
        {R"({"candidates":[{"content":{}}]})", ""},
        {R"({"candidates":[{}]})", ""},
        {R"({"candidates":{"content":1}})", ""},
        {"{}", ""},
        {"[]", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const auto& [body, text] : cases)
        EXPECT_EQ(GeminiEngine::text(body), text) << body;
}
