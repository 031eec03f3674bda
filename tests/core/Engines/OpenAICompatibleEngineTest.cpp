/*
 * Runs the chat-completions engine against a loopback server and checks both what it sends and
 * what it returns or throws. A test first registers a reply, then calls the one-shot or the
 * streaming method, and last reads the recorded request or the request count. Gates hold parts of
 * a reply back, so a test can observe the engine while a transfer is still running. The prompt
 * context, the privacy switch and the background threads are shared by the whole process, so tests
 * that depend on them reset, restore or wait for them. The closing tests build engines through the
 * factory from stored settings.
 */
#include "core/Engines/OpenAICompatibleEngine.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/LineSplitter.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Caching/TranslationInflight.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/CloudEngineFactory.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/LLM/TranslationPrompt.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/URLError.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/MalformedUTF8.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

using namespace quillora;
using quillora::test::cloudError;
using namespace std::chrono_literals;
using test::Gate;
using test::LoopbackServer;
using test::Reply;

namespace {

// The spaces around the text matter: the request must carry them unchanged, although the reply's
// own outer white space is trimmed.
const TranslationRequest hello{"  Hello, world  ", "en", "zh-Hans", std::nullopt};

// Builds a one-choice completion body. The extra brace level around the choice makes "choices" an
// array holding one object, and dump() escapes line feeds and quotes in the content.
std::string chatReply(const std::string& content) {
    return nlohmann::json{
        {"id", "x"},
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
        .dump();
}

// Builds the JSON of one streamed event, without the "data:" prefix or the blank line that ends
// it; callers that write raw events add those themselves.
std::string delta(const std::string& content) {
    return nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump();
}

// Each test gets a fresh fixture object from GoogleTest, so its server starts with no recorded
// requests and no replies left over from another test.
class OpenAIEngineTest : public testing::Test {
protected:
    // The prompt context outlives a test, and one test below switches it to the formal persona.
    // Without this reset the expected system text would depend on the order in which tests run.
    void SetUp() override { PromptContext::shared().update(TranslationPersona::standard, {}); }

    // An empty base selects the loopback server, while any other value is used as it stands, which
    // is how bad endpoints are tried. The key is handed over as a callback holding its own copy,
    // and nullopt plays the part of a key that was never stored.
    std::shared_ptr<OpenAICompatibleEngine> engine(std::optional<std::string> key = "sk-test-123",
                                                   std::string base = "") {
        return std::make_shared<OpenAICompatibleEngine>(
            "cloud.openai", "OpenAI", base.empty() ? server.url("/v1") : base, "gpt-4o-mini",
            [key] { return key; }, NetworkService::session());
    }

    LoopbackServer server;
};

} // namespace

TEST_F(OpenAIEngineTest, oneShotSendsTheChatRequestAndTrimsTheReply) {
    // The reply wraps its text in line feeds and spaces; the expected result holds only "你好，世界",
    // so trimming has to happen at both ends.
    server.on("POST", "/v1/chat/completions", Reply::json(200, chatReply("\n 你好，世界 \n")));
    auto result = engine()->translate(hello);
    EXPECT_EQ(result, (TranslationResult{"你好，世界", "cloud.openai",
                                         ProcessingPath::cloud("OpenAI"), 0}));

    auto sent = server.lastRequest();
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test-123");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // Members in protocol order, the temperature a number, no "stream" member.
    auto expected = nlohmann::ordered_json{
        {"model", "gpt-4o-mini"},
        {"messages",
         {{{"role", "system"},
           {"content", TranslationPrompt::system("zh-Hans", TranslationPersona::standard)}},
          {{"role", "user"}, {"content", "  Hello, world  "}}}},
        {"temperature", 0.2}};
    // Comparing the dumped text, not parsed values, is what checks member order. ordered_json
    // keeps the order of insertion, whereas plain nlohmann::json would sort the keys and put
    // "messages" before "model".
    EXPECT_EQ(sent.body, expected.dump());
}

TEST_F(OpenAIEngineTest, anOverrideReplacesTheSystemTextEvenWhenEmpty) {
    server.on("POST", "/v1/chat/completions", Reply::json(200, chatReply("ok")));
    // With another persona active, a fallback to the usual system text would show up in the
    // request instead of the empty override.
    PromptContext::shared().update(TranslationPersona::formal, {{"a", "b"}});
    auto req = hello;
    // An optional holding "" still has a value. The system message therefore stays first in the
    // list with empty content; it is neither left out nor filled from the persona.
    req.systemOverride = "";
    engine()->translate(req);
    auto body = nlohmann::json::parse(server.lastRequest().body);
    EXPECT_EQ(body["messages"][0]["content"], "");
}

TEST_F(OpenAIEngineTest, oneShotFailuresMapToTheirErrors) {
    struct Case {
        Reply reply;
        std::optional<CloudEngineError> cloud; // else a JSON decoding error
    };
    // The status decides before the body is read: a 503 with an HTML page gives http(503), not a
    // parse error. With status 200, an empty "choices" array or content that trims to nothing is
    // an empty response. Null content, a missing "choices" member and text that is not JSON
    // surface as the JSON library's own exceptions.
    const std::vector<Case> cases = {
        {Reply::json(401, R"({"error":{"message":"bad key"}})"), CloudEngineError::http(401)},
        {Reply::json(429, "{}"), CloudEngineError::http(429)},
        {Reply::json(503, "<html>down</html>"), CloudEngineError::http(503)},
        {Reply::json(200, chatReply(" \n\t ")), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"choices":[]})"), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"choices":[{"message":{"content":null}}]})"), std::nullopt},
        {Reply::text(200, "this is not json"), std::nullopt},
        {Reply::json(200, R"({"data":"no choices"})"), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // One reply is queued for each call, so a case that sent a second request would disturb
        // the pairing of replies and cases.
        server.enqueue("POST", "/v1/chat/completions", cases[i].reply);
        if (cases[i].cloud)
            EXPECT_EQ(cloudError([&] { engine()->translate(hello); }), *cases[i].cloud) << i;
        else
            EXPECT_THROW(engine()->translate(hello), nlohmann::json::exception) << i;
    }
}

TEST_F(OpenAIEngineTest, aMissingKeyOrUnsafeEndpointSendsNothing) {
    // No reply is registered in this test, because each call has to fail before it connects. A key
    // that is absent and a key that is an empty string must give the same error.
    EXPECT_EQ(cloudError([&] { engine(std::nullopt)->translate(hello); }),
              CloudEngineError::missingKey());
    EXPECT_EQ(cloudError([&] { engine(std::string(""))->translate(hello); }),
              CloudEngineError::missingKey());
    // The three endpoints fail in different ways: plain http to a remote host, a scheme other than
    // HTTP even though the host is loopback, and text that is no URL at all.
    for (const char* base : {"http://api.openai.com/v1", "ftp://127.0.0.1/v1", "not a url"})
        EXPECT_EQ(cloudError([&] { engine("k", base)->translate(hello); }),
                  CloudEngineError::badURL())
            << base;
    // The lambda covers both the creation of the stream and its reading, so the test does not fix
    // at which of the two the error appears.
    EXPECT_EQ(cloudError([&] { engine(std::nullopt)->translateStreaming(hello).collect(); }),
              CloudEngineError::missingKey());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(OpenAIEngineTest, streamsChunkByChunkAcrossSplitWritesAndKeepAlives) {
    auto secondChunk = Gate::make();
    // Each string is a separate write by the server. The second one ends in the middle of a line,
    // after "data: ", and the third supplies the JSON, so the reader must keep an unfinished line
    // until its end arrives.
    Reply reply = Reply::sseRaw({
        ": keep-alive\n\n",
        "data: " + delta("你") + "\n\ndata: ", // a data line split across writes
        delta("好") + "\n\n",
        "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n", // role-only delta
        "data: {\"choices\":[]}\n\n", "data: not json\n\n",
        "data:" + delta(" ") + "\r\n\r\n", // CRLF lines, no space after the colon
        "data: [DONE]\n\n",
        "data: " + delta("！") + "\n\n", // read on after [DONE]
    });
    // The index counts from zero: the keep-alive and the write with "你" go out at once, and
    // everything from the third write on waits for the gate.
    reply.withChunkGate(2, secondChunk);
    server.on("POST", "/v1/chat/completions", reply);

    auto stream = engine()->translateStreaming(hello);
    // An engine that collected the whole body first would hang here, since the gate opens only
    // after this call has returned.
    EXPECT_EQ(stream.next(), "你") << "the first chunk arrives before the server writes the rest";
    secondChunk->open();
    std::vector<std::string> rest = stream.collect();
    // The role-only delta, the empty "choices" and the line that is not JSON add no elements and
    // do not end the stream. The lone space survives, so streamed pieces are not trimmed the way a
    // one-shot reply is.
    EXPECT_EQ(rest, (std::vector<std::string>{"好", " ", "！"}));
    auto body = nlohmann::json::parse(server.lastRequest().body);
    EXPECT_EQ(body["stream"], true);
}

// A peer's reply, or the user's own text, with bytes that are not UTF-8: they read as U+FFFD,
// the rest of the text stays, and the translation neither fails nor waits for a time-out.
TEST_F(OpenAIEngineTest, badBytesInTheReplyOrTheSourceTextAreReplacedAndTheTranslationGoesOn) {
    const std::string path = "/v1/chat/completions";
    for (const auto& c : test::malformedUTF8()) {
        SCOPED_TRACE(c.what);
        // Written by hand: a JSON library would not write these bytes.
        server.enqueue("POST", path,
                       Reply::json(200, R"({"id":"x","choices":[{"index":0,"message":)"
                                        R"({"role":"assistant","content":"好)" +
                                            c.bytes + R"(的"}}]})"));
        // The same bad bytes also go into the source text, so a single call covers both
        // directions.
        const TranslationRequest request{"Hi " + c.bytes + " there", "en", "zh-Hans", std::nullopt};
        EXPECT_EQ(engine()->translate(request).text, "好" + c.decoded + "的");
        // Parsing is itself a check, since nlohmann::json rejects strings that are not valid
        // UTF-8: the bytes must have been replaced before the body was sent. The user's message is
        // the last one in the list.
        const auto sent = nlohmann::json::parse(server.lastRequest().body);
        EXPECT_EQ(sent["messages"].back()["content"], "Hi " + c.decoded + " there");

        server.enqueue("POST", path,
                       Reply::sseRaw({"data: {\"choices\":[{\"delta\":{\"content\":\"你" + c.bytes +
                                          "\"}}]}\n\n",
                                      "data: " + delta("好") + "\n\n", "data: [DONE]\n\n"}));
        auto stream = engine()->translateStreaming(request);
        // The damaged event still yields its own element, and the event after it is read as usual.
        EXPECT_EQ(stream.collect(), (std::vector<std::string>{"你" + c.decoded, "好"}));
    }
}

TEST_F(OpenAIEngineTest, streamFailuresEndTheStream) {
    struct Case {
        Reply reply;
        CloudEngineError expected;
    };
    // A failure can come as a status, as a stream without any text, or as an error object inside a
    // stream that began with 200. A numeric code in a string counts as a status, so "503" becomes
    // http(503). A code such as "insufficient_quota", or an error that is a bare string, has no
    // number and becomes http(-1). An empty delta does not count as text.
    const std::vector<Case> cases = {
        {Reply::json(401, "{}"), CloudEngineError::http(401)},
        {Reply::sse({}), CloudEngineError::emptyResponse()},
        {Reply::sse({"[DONE]"}), CloudEngineError::emptyResponse()},
        {Reply::sse({delta(""), "{\"choices\":[]}"}), CloudEngineError::emptyResponse()},
        {Reply::sse({delta("部分"), R"({"error":{"message":"overloaded","code":"503"}})"}),
         CloudEngineError::http(503)},
        {Reply::sse(
             {R"({"error":{"message":"quota","type":"insufficient_quota","code":"insufficient_quota"}})"}),
         CloudEngineError::http(-1)},
        {Reply::sse({R"({"error":"boom"})"}), CloudEngineError::http(-1)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.enqueue("POST", "/v1/chat/completions", cases[i].reply);
        // In the case that sends "部分" first, collect() must still throw, so partial text is not
        // passed off as a complete translation.
        EXPECT_EQ(cloudError([&] { engine()->translateStreaming(hello).collect(); }),
                  cases[i].expected)
            << i;
    }
}

TEST_F(OpenAIEngineTest, aStreamWithoutEndIsCutOffWithAnError) {
    // A line that never ends: the reply would be buffered whole as one partial line.
    server.enqueue("POST", "/v1/chat/completions",
                   Reply::endless("data: " + delta("开始") + "\n\ndata: {\"x\":\"",
                                  std::string(64 * 1024, 'x')));
    auto stream = engine()->translateStreaming(hello);
    // The complete line before the endless one is delivered first; the limit strikes only as the
    // reader goes on.
    EXPECT_EQ(stream.next(), "开始");
    try {
        // The open line grows by 64 KB with each write, so it passes the 1 MB limit after about
        // sixteen of them.
        stream.collect();
        FAIL() << "the endless line was read on";
    } catch (const LineTooLongError& error) {
        EXPECT_EQ(error.message(), "服务器发来的一行数据超过 1 MB 上限，已停止接收");
    }

    // Lines that end but a stream that does not: cut at the body cap.
    server.enqueue("POST", "/v1/chat/completions",
                   Reply::endless("", "data: " + delta(std::string(60 * 1024, 'y')) + "\n\n"));
    // Each line here is a little over 60 KB and ends properly, so the line limit cannot trigger.
    // Only the running total can stop the transfer, and that raises a different error type.
    EXPECT_THROW(engine()->translateStreaming(hello).collect(), URLError);
    // Both transfers must also have let go of their threads, not merely reported an error to the
    // consumer.
    EXPECT_TRUE(BackgroundThreads::waitForAll(3s));
}

TEST_F(OpenAIEngineTest, droppingTheStreamMidwayClosesTheConnection) {
    auto never = Gate::make();
    Reply reply = Reply::sse({delta("第一"), delta("第二")});
    // The first event goes out at once and the second waits for a gate that stays shut until the
    // checks are over.
    reply.withChunkGate(1, never);
    server.on("POST", "/v1/chat/completions", reply);
    {
        // The inner block sets the stream's lifetime: its destructor runs at the closing brace,
        // before the wait below.
        auto stream = engine()->translateStreaming(hello);
        EXPECT_EQ(stream.next(), "第一");
    } // the consumer goes away while the server still holds the second chunk
    EXPECT_TRUE(BackgroundThreads::waitForAll(3s))
        << "the transfer was cancelled, not left waiting";
    // The gate is still shut, which rules out that the transfer ended simply because the server
    // finished its reply.
    EXPECT_FALSE(never->isOpen());
    // Opened at the end so that nothing is left waiting at the gate when the fixture's server is
    // destroyed.
    never->open();
}

TEST_F(OpenAIEngineTest, privacyModeRefusesBothModesBeforeAnythingIsSent) {
    PrivacyGuard::shared().setPrivacyMode(true);
    // Serves as a scope guard. A shared_ptr calls its custom deleter even when the pointer it
    // holds is null, which a unique_ptr would not do. Privacy mode is thus switched off on every
    // way out, including the early return inside FAIL(); left on, it would make later tests refuse
    // to translate.
    auto restore =
        std::shared_ptr<void>(nullptr, [](void*) { PrivacyGuard::shared().setPrivacyMode(false); });
    for (int mode = 0; mode < 2; ++mode) {
        try {
            if (mode == 0)
                engine()->translate(hello);
            else
                engine()->translateStreaming(hello).collect();
            // Reached only if the call was not refused. FAIL() returns from the test, so the
            // second mode is then not tried.
            FAIL();
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), PrivacyGuard::errorDomain);
        }
    }
    // Counted after both modes, so a request from either one would show.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(OpenAIEngineTest, aDeniedConsentSendsNothingOneShotOrStreamed) {
    // The consent callback answers no each time. The cast checks that the gate around a streaming
    // engine still offers the streaming interface, which callers look for at run time.
    auto gated =
        std::dynamic_pointer_cast<const StreamingTranslationEngine>(CloudConsentGating::gate(
            engine(), [](const std::string&, std::stop_token) { return false; }));
    // ASSERT stops the test here, as the calls below would dereference a null pointer.
    ASSERT_TRUE(gated);
    EXPECT_EQ(cloudError([&] { gated->translate(hello); }), CloudEngineError::consentDenied());
    EXPECT_EQ(cloudError([&] { gated->translateStreaming(hello).collect(); }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(OpenAIEngineTest, sixteenConcurrentIdenticalRequestsReachTheServerOnce) {
    test::ScopedLogCapture log;
    // The gate holds back the start of the reply, so the first request is still running while the
    // other callers arrive.
    auto release = Gate::make();
    server.on("POST", "/v1/chat/completions",
              Reply::json(200, chatReply("你好")).withHeadGate(release));
    auto cloud = engine();
    TranslationCache cache(512);
    TranslationInflight inflight;
    // The key takes in the prompt context's version along with text, languages and engine, so a
    // result cached under one version is not found under another.
    TranslationCache::Key key(hello.text, hello.sourceLanguage, hello.targetLanguage, cloud->id(),
                              PromptContext::shared().version());
    // Sized before the threads start: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::string> results(16);
    std::latch started(16);
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&, i] {
            started.count_down();
            // Mirrors the order a caller follows: look in the cache first, then join or start a
            // request. Here the cache stays empty until the gate opens, so the callers are
            // expected to miss.
            if (auto hit = cache.entry(key)) {
                results[i] = hit->text;
                return;
            }
            results[i] = inflight
                             .run(key,
                                  [&] {
                                      auto r = cloud->translate(hello);
                                      // Stored inside the shared work, before run() hands the
                                      // result back, so the entry is written by the one caller
                                      // that does the work and not by those that join it.
                                      cache.store({r.text, cloud->displayName(), false}, key);
                                      return r;
                                  })
                             .text;
        });
    // The latch shows only that all sixteen threads have begun, not that they have joined the
    // request; the log count below settles that.
    started.wait();
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    // Every other caller announces that it joined the running request; wait for all fifteen
    // before the server answers.
    auto joined = [&] {
        // Each log record whose message contains the marker adds one, since the comparison's bool
        // converts to 0 or 1.
        int n = 0;
        for (const auto& r : log.sink().records())
            n += r.message.find("合并") != std::string::npos;
        return n;
    };
    // Polls for at most 3000 × 10 ms, about 30 seconds, so a caller that fails to join ends in a
    // failed check instead of a hang.
    for (int i = 0; i < 3000 && joined() < 15; ++i)
        std::this_thread::sleep_for(10ms);
    // Sixteen callers less the one that runs the request leaves fifteen.
    EXPECT_EQ(joined(), 15);
    release->open();
    for (auto& c : callers)
        c.join();
    EXPECT_EQ(server.requestCount(), 1u);
    for (const auto& r : results)
        EXPECT_EQ(r, "你好");
    EXPECT_EQ(cache.entry(key)->text, "你好");
}

TEST_F(OpenAIEngineTest, theFactoryAppliesOverridesAndTheOllamaCredential) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    auto secrets = std::make_shared<InMemorySecretStore>();
    EngineConfigStore config(defaults, secrets);
    // Overrides are stored under the engine's id, and this one points the engine at the loopback
    // server. They have to be in place before the factory builds the engine from the
    // configuration.
    config.setBaseURLOverride(server.url("/v1"), "cloud.ollama");
    config.setModelOverride(std::string("qwen3:4b"), "cloud.ollama");
    server.on("POST", "/v1/chat/completions", Reply::json(200, chatReply("好")));

    auto ollama = CloudEngineFactory::make(*CloudEngineCatalog::descriptor("cloud.ollama"), config);
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->processingPath(), ProcessingPath::cloud("Ollama"));
    EXPECT_FALSE(ollama->isLocal());
    EXPECT_EQ(ollama->translate(hello).text, "好");
    // No secret was stored for this engine, yet the request still carries a bearer value, so a
    // missing credential does not stop it as it does for others.
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer local");
    EXPECT_EQ(nlohmann::json::parse(server.lastRequest().body)["model"], "qwen3:4b");

    // Nothing is configured for this entry, so the name must come from the catalogue; no request
    // is made.
    auto deepseek =
        CloudEngineFactory::make(*CloudEngineCatalog::descriptor("cloud.deepseek"), config);
    EXPECT_EQ(deepseek->displayName(), "DeepSeek");
    EXPECT_EQ(CloudEngineFactory::fallbackModel(CloudEngineKind::anthropic), "claude-sonnet-5");
}

TEST(CloudEngineFactory, buildsAnEngineForEveryCatalogueEntryWithItsNameAndPath) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    EngineConfigStore config(defaults, std::make_shared<InMemorySecretStore>());
    // Engines with a name of their own are listed here. An id that is not in the map is expected
    // to show the catalogue's name.
    const std::map<std::string, std::string> fixedNames = {
        {"cloud.claude", "Claude"},      {"cloud.gemini", "Gemini"},
        {"cloud.deepl", "DeepL"},        {"cloud.baidu", "百度翻译"},
        {"cloud.youdao", "有道翻译"},    {"cloud.caiyun", "彩云小译"},
        {"cloud.niutrans", "小牛翻译"},  {"cloud.google", "Google 翻译"},
        {"cloud.microsoft", "微软翻译"}, {"cloud.tencent", "腾讯翻译"},
        {"cloud.aliyun", "阿里翻译"},    {"cloud.volcengine", "火山翻译"},
    };
    for (const auto& d : CloudEngineCatalog::all()) {
        auto e = CloudEngineFactory::make(d, config);
        ASSERT_TRUE(e) << d.id;
        EXPECT_EQ(e->id(), d.id);
        EXPECT_FALSE(e->isLocal()) << d.id;
        std::string name = fixedNames.count(d.id) ? fixedNames.at(d.id) : d.name;
        EXPECT_EQ(e->displayName(), name) << d.id;
        EXPECT_EQ(e->processingPath(), ProcessingPath::cloud(name)) << d.id;
        // Only these three kinds are expected to stream. Comparing with the flag checks both
        // directions, so a plain REST engine that gained the streaming interface would fail as
        // well.
        bool chat = d.kind == CloudEngineKind::openAICompatible ||
                    d.kind == CloudEngineKind::anthropic || d.kind == CloudEngineKind::gemini;
        EXPECT_EQ(std::dynamic_pointer_cast<const StreamingTranslationEngine>(e) != nullptr, chat)
            << d.id;
        // With no credential stored, every service but the local one fails before sending.
        if (!d.keyFieldLabels.empty()) {
            EXPECT_THROW(e->translate(hello), CloudEngineError) << d.id;
        }
    }
}
