#include "core/Engines/ClaudeEngine.hpp"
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

const TranslationRequest hello{"  Hello, world  ", "en", "zh-Hans", std::nullopt};

std::string reply(const std::vector<nlohmann::json>& content) {
    return nlohmann::json{{"id", "msg_1"},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"content", content},
                          {"stop_reason", "end_turn"}}
        .dump();
}

nlohmann::json textBlock(const std::string& text) {
    return {{"type", "text"}, {"text", text}};
}

// One event as the service writes it: its name line, then its data line.
std::string event(const std::string& name, const nlohmann::json& data) {
    return "event: " + name + "\ndata: " + data.dump() + "\n\n";
}

std::string textDelta(const std::string& text) {
    return event("content_block_delta", {{"type", "content_block_delta"},
                                         {"index", 0},
                                         {"delta", {{"type", "text_delta"}, {"text", text}}}});
}

class ClaudeEngineTest : public testing::Test {
protected:
    void SetUp() override { PromptContext::shared().update(TranslationPersona::standard, {}); }

    ClaudeEngine engine(std::optional<std::string> key = "sk-ant-test", std::string base = "") {
        return ClaudeEngine(
            "cloud.claude", base.empty() ? server.baseURL() : base, "claude-sonnet-5",
            [key] { return key; }, NetworkService::session());
    }

    LoopbackServer server;
};

} // namespace

TEST_F(ClaudeEngineTest, oneShotSendsTheMessagesRequestAndJoinsTextBlocks) {
    server.on("POST", "/v1/messages",
              Reply::json(200, reply({{{"type", "thinking"}, {"thinking", "hmm"}},
                                      textBlock("\n 你好，"),
                                      {{"type", "tool_use"}, {"text", "不是译文"}},
                                      textBlock("世界 \n")})));
    auto result = engine().translate(hello);
    EXPECT_EQ(result, (TranslationResult{"你好，世界", "cloud.claude",
                                         ProcessingPath::cloud("Claude"), 0}));

    auto sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/messages");
    EXPECT_EQ(sent.query, "");
    EXPECT_EQ(sent.header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_FALSE(sent.hasHeader("Authorization"));
    // Members in protocol order; the system text in "system", never a message; no "stream".
    auto expected = nlohmann::ordered_json{
        {"model", "claude-sonnet-5"},
        {"system", TranslationPrompt::system("zh-Hans", TranslationPersona::standard)},
        {"messages", {{{"role", "user"}, {"content", "  Hello, world  "}}}},
        {"temperature", 0.2},
        {"max_tokens", 2048}};
    EXPECT_EQ(sent.body, expected.dump());
}

TEST_F(ClaudeEngineTest, anEmptyOverrideIsSentAsTheSystemTextAndTheBaseIsNotRepaired) {
    server.on("POST", "/v1/v1/messages", Reply::json(200, reply({textBlock("好")})));
    PromptContext::shared().update(TranslationPersona::formal, {{"a", "b"}});
    auto request = hello;
    request.systemOverride = "";
    EXPECT_EQ(engine("k", server.url("/v1")).translate(request).text, "好");
    EXPECT_EQ(nlohmann::json::parse(server.lastRequest().body)["system"], "");
}

TEST_F(ClaudeEngineTest, oneShotFailuresMapToTheirErrors) {
    struct Case {
        Reply reply;
        std::optional<CloudEngineError> cloud; // else a JSON decoding error
    };
    const std::vector<Case> cases = {
        {Reply::json(400, R"({"type":"error","error":{"type":"invalid_request_error"}})"),
         CloudEngineError::http(400)},
        {Reply::json(401, R"({"type":"error","error":{"type":"authentication_error"}})"),
         CloudEngineError::http(401)},
        {Reply::json(429, "{}"), CloudEngineError::http(429)},
        {Reply::json(529, R"({"type":"error","error":{"type":"overloaded_error"}})"),
         CloudEngineError::http(529)},
        {Reply::text(502, "<html>bad gateway</html>"), CloudEngineError::http(502)},
        {Reply::json(200, reply({})), CloudEngineError::emptyResponse()},
        {Reply::json(200, reply({{{"type", "thinking"}, {"thinking", "x"}}})),
         CloudEngineError::emptyResponse()},
        {Reply::json(200, reply({textBlock(" \n\t ")})), CloudEngineError::emptyResponse()},
        {Reply::json(200, reply({{{"type", "text"}}})), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"type":"message","role":"assistant"})"), std::nullopt},
        {Reply::json(200, R"({"content":[{"text":"no type"}]})"), std::nullopt},
        {Reply::text(200, "this is not json"), std::nullopt},
        {Reply::text(200, ""), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.enqueue("POST", "/v1/messages", cases[i].reply);
        if (cases[i].cloud)
            EXPECT_EQ(cloudError([&] { engine().translate(hello); }), *cases[i].cloud) << i;
        else
            EXPECT_THROW(engine().translate(hello), nlohmann::json::exception) << i;
    }
}

TEST_F(ClaudeEngineTest, aMissingKeyOrUnsafeEndpointSendsNothing) {
    for (auto key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        EXPECT_EQ(cloudError([&] { engine(key).translate(hello); }),
                  CloudEngineError::missingKey());
        EXPECT_EQ(cloudError([&] { engine(key).translateStreaming(hello).collect(); }),
                  CloudEngineError::missingKey());
    }
    for (const char* base : {"http://api.anthropic.com", "not a url"}) {
        EXPECT_EQ(cloudError([&] { engine("k", base).translate(hello); }),
                  CloudEngineError::badURL())
            << base;
        EXPECT_EQ(cloudError([&] { engine("k", base).translateStreaming(hello).collect(); }),
                  CloudEngineError::badURL());
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ClaudeEngineTest, privacyModeRefusesBothModesBeforeAnythingIsSent) {
    PrivacyGuard::shared().setPrivacyMode(true);
    auto restore =
        std::shared_ptr<void>(nullptr, [](void*) { PrivacyGuard::shared().setPrivacyMode(false); });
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

TEST_F(ClaudeEngineTest, streamsTextDeltasChunkByChunkAcrossSplitWrites) {
    auto rest = Gate::make();
    std::string second = textDelta("好");
    Reply replyStream = Reply::sseRaw({
        event("message_start",
              {{"type", "message_start"},
               {"message", {{"id", "msg_1"}, {"content", nlohmann::json::array()}}}}),
        event("content_block_start", {{"type", "content_block_start"},
                                      {"index", 0},
                                      {"content_block", {{"type", "text"}, {"text", ""}}}}),
        textDelta("你"),
        second.substr(0, 30), // an event split across writes
        second.substr(30),
        event("ping", {{"type", "ping"}}),
        // Text is text whatever the delta calls itself; a delta without text, or no delta, is
        // nothing.
        event("content_block_delta",
              {{"type", "content_block_delta"}, {"delta", {{"type", "other"}, {"text", " "}}}}),
        event("content_block_delta",
              {{"type", "content_block_delta"}, {"delta", {{"type", "input_json_delta"}}}}),
        event("content_block_delta", {{"type", "content_block_delta"}}),
        event("message_delta", {{"type", "message_delta"}, {"delta", {{"text", "不是译文"}}}}),
        "data: not json\r\n\r\n",
        textDelta("！"),
        event("message_stop", {{"type", "message_stop"}}),
    });
    replyStream.withChunkGate(3, rest);
    server.on("POST", "/v1/messages", replyStream);

    auto stream = engine().translateStreaming(hello);
    EXPECT_EQ(stream.next(), "你") << "the first chunk arrives before the server writes the rest";
    rest->open();
    EXPECT_EQ(stream.collect(), (std::vector<std::string>{"好", " ", "！"}));

    auto body = nlohmann::ordered_json::parse(server.lastRequest().body);
    std::vector<std::string> members;
    for (const auto& [name, value] : body.items())
        members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"model", "system", "messages", "temperature",
                                                 "stream", "max_tokens"}));
    EXPECT_EQ(body["stream"], true);
}

TEST_F(ClaudeEngineTest, anErrorEventEndsTheStreamAfterTheTextBeforeIt) {
    server.on(
        "POST", "/v1/messages",
        Reply::sseRaw(
            {textDelta("部分"),
             event("error", {{"type", "error"},
                             {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}),
             textDelta("不应出现")}));
    auto stream = engine().translateStreaming(hello);
    EXPECT_EQ(stream.next(), "部分");
    // The service names the error by type only, so no code of its own reaches the user.
    EXPECT_EQ(cloudError([&] { stream.next(); }), CloudEngineError::http(-1));
}

TEST_F(ClaudeEngineTest, streamFailuresEndTheStream) {
    struct Case {
        Reply reply;
        CloudEngineError expected;
    };
    const std::vector<Case> cases = {
        {Reply::json(401, R"({"type":"error","error":{"type":"authentication_error"}})"),
         CloudEngineError::http(401)},
        {Reply::json(529, "{}"), CloudEngineError::http(529)},
        {Reply::sseRaw({}), CloudEngineError::emptyResponse()},
        {Reply::sseRaw({event("message_start", {{"type", "message_start"}}),
                        event("message_stop", {{"type", "message_stop"}})}),
         CloudEngineError::emptyResponse()},
        {Reply::sseRaw({textDelta(""), textDelta(" \n")}), CloudEngineError::emptyResponse()},
        {Reply::sseRaw({event("error", {{"type", "error"}, {"error", {{"type", "api_error"}}}})}),
         CloudEngineError::http(-1)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.enqueue("POST", "/v1/messages", cases[i].reply);
        EXPECT_EQ(cloudError([&] { engine().translateStreaming(hello).collect(); }),
                  cases[i].expected)
            << i;
    }
}

TEST(ClaudeStreamEvents, onlyAnErrorEventWithAnErrorObjectIsAnError) {
    using nlohmann::json;
    EXPECT_EQ(ClaudeEngine::eventError(
                  json::parse(R"({"type":"error","error":{"type":"overloaded_error"}})")),
              -1);
    EXPECT_EQ(ClaudeEngine::eventError(json::parse(R"({"type":"error","error":{"code":"529"}})")),
              529);
    EXPECT_EQ(ClaudeEngine::eventError(json::parse(R"({"type":"error"})")), std::nullopt);
    EXPECT_EQ(
        ClaudeEngine::eventError(json::parse(R"({"type":"message_delta","error":{"type":"x"}})")),
        std::nullopt);
    EXPECT_EQ(ClaudeEngine::eventError(json::parse(R"([1,2])")), std::nullopt);
}
