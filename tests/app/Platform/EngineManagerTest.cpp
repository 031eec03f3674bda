/*
 * Drives the engine manager end to end: settings and credentials go in through the manager, the
 * engines it builds translate, and a loopback HTTP server records what was sent. The fixture ties
 * these together with an in-memory secret store, user defaults in a temporary folder and a consent
 * callback whose answer a test can switch. A test that expects traffic first points the service's
 * base URL at the loopback server, then translates and checks the reply and the recorded request.
 * Refusals are checked from two sides: the error that was thrown and a request count of zero.
 */
#include "app/Platform/EngineManager.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>

using namespace quillora;
using app::EngineManager;
using test::cloudError;
using test::LoopbackServer;
using test::Reply;

namespace {

const TranslationRequest hello{"Hello", "en", "zh-Hans", std::nullopt};

// The reply text sits at choices[0].message.content. The innermost braces are string-keyed pairs,
// which nlohmann turns into an object; the extra level around them makes "choices" an array of one
// such object, so dropping a level changes the JSON shape.
std::string chatReply(const std::string& content) {
    return nlohmann::json{
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
        .dump();
}

std::string deeplReply(const std::string& text) {
    return nlohmann::json{{"translations", {{{"detected_source_language", "EN"}, {"text", text}}}}}
        .dump();
}

// The id must be in the catalogue, because the lookup result is dereferenced unchecked. The caller
// gets its own copy, so a test may change fields such as the default model without touching the
// catalogue.
CloudEngineDescriptor descriptor(const std::string& id) {
    return *CloudEngineCatalog::descriptor(id);
}

// A keyring that refuses every write, as a locked one does.
class RefusingSecretStore final : public SecretStore {
public:
    // Ignores both arguments, so a deletion (no value) is refused just like a new key.
    void setSecret(const std::optional<std::string>&, const std::string&) override {
        throw SecretStoreError(SecretStoreError::Kind::locked, "密钥环已锁定，凭据未保存");
    }
    // Reads keep working while writes fail: one service has a credential from before, the others
    // have none.
    std::optional<std::string> secret(const std::string& key) override {
        return key == "cloud.deepl" ? std::optional<std::string>("old-key") : std::nullopt;
    }
};

class EngineManagerTest : public testing::Test {
protected:
    // The consent question as the engines see it: answered by `allow`, every name recorded.
    ConsentCallback consent() {
        // Captures the fixture, so it must not outlive it. The name is recorded before the answer
        // is given, which means refused questions are counted too. The mutex and the atomic flag
        // allow an engine to ask from a thread other than the test's.
        return [this](const std::string& name, std::stop_token) {
            std::lock_guard lock(askedMutex);
            asked.push_back(name);
            return allow.load();
        };
    }
    std::vector<std::string> askedNames() {
        std::lock_guard lock(askedMutex);
        return asked;
    }
    // Reads the stored list directly rather than through the manager, so that duplicates and
    // leftovers show. A missing entry reads as an empty list.
    std::vector<std::string> enabledList() const {
        return defaults.stringArray("engines.enabled").value_or(std::vector<std::string>{});
    }

    // Declaration order matters from here on: the defaults file lives in this folder, and the
    // manager is constructed from the secrets, the defaults and the consent callback. Destruction
    // runs in reverse, so the manager goes before what it was given.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::atomic<bool> allow{true};
    std::mutex askedMutex;
    std::vector<std::string> asked;
    EngineManager manager{secrets, defaults, consent()};
    LoopbackServer server;
};

} // namespace

TEST_F(EngineManagerTest, buildsEveryCatalogueEntryAsAGatedEngineWithItsIdentityAndName) {
    // Names expected whatever the catalogue entry says; an id that is not listed here must show
    // its descriptor's own name.
    const std::map<std::string, std::string> fixedNames = {
        {"cloud.claude", "Claude"},      {"cloud.gemini", "Gemini"},
        {"cloud.deepl", "DeepL"},        {"cloud.baidu", "百度翻译"},
        {"cloud.youdao", "有道翻译"},    {"cloud.caiyun", "彩云小译"},
        {"cloud.niutrans", "小牛翻译"},  {"cloud.google", "Google 翻译"},
        {"cloud.microsoft", "微软翻译"}, {"cloud.tencent", "腾讯翻译"},
        {"cloud.aliyun", "阿里翻译"},    {"cloud.volcengine", "火山翻译"},
    };
    allow = false; // every engine must ask first, so nothing here reaches a real service
    for (const auto& d : CloudEngineCatalog::all()) {
        EnginePtr engine = manager.makeCloudEngine(d);
        ASSERT_TRUE(engine) << d.id;
        const std::string name = fixedNames.count(d.id) ? fixedNames.at(d.id) : d.name;
        EXPECT_EQ(engine->id(), d.id);
        EXPECT_EQ(engine->displayName(), name) << d.id;
        EXPECT_FALSE(engine->isLocal()) << d.id; // the local model server too
        EXPECT_EQ(engine->processingPath(), ProcessingPath::cloud(name)) << d.id;
        // The three chat kinds must support streaming. The check below compares two booleans, so
        // it also fails when an engine of another kind turns out to be streaming.
        const bool chat = d.kind == CloudEngineKind::openAICompatible ||
                          d.kind == CloudEngineKind::anthropic || d.kind == CloudEngineKind::gemini;
        EXPECT_EQ(std::dynamic_pointer_cast<const StreamingTranslationEngine>(engine) != nullptr,
                  chat)
            << d.id;

        // No credential is stored in this test, yet the expected error is the refused consent and
        // not a missing key: the question comes before the credential check.
        EXPECT_EQ(cloudError([&] { engine->translate(hello); }), CloudEngineError::consentDenied())
            << d.id;
        EXPECT_EQ(askedNames().back(), name);
    }
    // Exactly one question per catalogue entry: building an engine asks nothing, and a refusal is
    // not followed by a second question.
    EXPECT_EQ(askedNames().size(), CloudEngineCatalog::all().size());
}

TEST_F(EngineManagerTest, translatesOverTheWireWithTheStoredCredentialAndTheInjectedEndpoint) {
    struct Case {
        std::string id;
        std::string baseURL;
        std::string path;
        Reply reply;
        std::string authorization;
    };
    // The base URL ends at a different point for each service: the chat one already contains /v1
    // and the engine appends /chat/completions, while the DeepL one is the bare host and the
    // engine appends all of /v2/translate.
    const std::vector<Case> cases = {
        {"cloud.openai", server.url("/v1"), "/v1/chat/completions",
         Reply::json(200, chatReply("你好")), "Bearer sk-openai"},
        {"cloud.deepl", server.baseURL(), "/v2/translate", Reply::json(200, deeplReply("你好")),
         "DeepL-Auth-Key deepl-key:fx"},
    };
    manager.setAPIKey(std::string("sk-openai"), "cloud.openai");
    // The padding must be gone by the time the key reaches the Authorization header, where a line
    // break would not be valid.
    manager.setAPIKey(std::string("  deepl-key:fx\n"), "cloud.deepl");
    for (const Case& c : cases) {
        // Starts each case from an empty record, so that the count of one below refers to this
        // case alone.
        server.clearRequests();
        server.on("POST", c.path, c.reply);
        // The added spaces check that the override is trimmed before it is joined with the path.
        manager.setBaseURLOverride(" " + c.baseURL + " ", c.id);

        EXPECT_EQ(manager.makeCloudEngine(descriptor(c.id))->translate(hello).text, "你好") << c.id;
        ASSERT_EQ(server.requestCount(), 1u) << c.id;
        EXPECT_EQ(server.lastRequest().path, c.path);
        EXPECT_EQ(server.lastRequest().header("Authorization"), c.authorization);
    }
    EXPECT_EQ(askedNames(), (std::vector<std::string>{"OpenAI", "DeepL"}));
}

TEST_F(EngineManagerTest, aRefusedConsentSendsNothing) {
    manager.setAPIKey(std::string("sk-openai"), "cloud.openai");
    manager.setBaseURLOverride(server.url("/v1"), "cloud.openai");
    // A working reply is set up so that only the refusal can keep the request from succeeding.
    server.on("POST", "/v1/chat/completions", Reply::json(200, chatReply("你好")));
    allow = false;
    EnginePtr engine = manager.makeCloudEngine(descriptor("cloud.openai"));

    EXPECT_EQ(cloudError([&] { engine->translate(hello); }), CloudEngineError::consentDenied());
    auto streaming = std::dynamic_pointer_cast<const StreamingTranslationEngine>(engine);
    ASSERT_TRUE(streaming);
    // The refusal may come from opening the stream or from reading it, so both happen inside the
    // checked call and the stream is drained to its end.
    EXPECT_EQ(cloudError([&] {
                  auto stream = streaming->translateStreaming(hello);
                  while (stream.next()) {
                  }
              }),
              CloudEngineError::consentDenied());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(EngineManagerTest, privacyModeRefusesAGatedEngineBeforeAnythingIsSent) {
    manager.setAPIKey(std::string("deepl-key:fx"), "cloud.deepl");
    manager.setBaseURLOverride(server.baseURL(), "cloud.deepl");
    server.on("POST", "/v2/translate", Reply::json(200, deeplReply("你好")));
    // Consent is still granted here, so the refusal can only come from privacy mode, which stays
    // on until this object leaves scope.
    test::ScopedPrivacyMode privacy;
    EnginePtr engine = manager.makeCloudEngine(descriptor("cloud.deepl"));
    EXPECT_TRUE(test::refusedByPrivacyMode([&] { engine->translate(hello); }));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(EngineManagerTest, theModelIsTheTrimmedOverrideElseTheDefaultElseTheFamilyFallback) {
    server.on("POST", "/v1/chat/completions", Reply::json(200, chatReply("好")));
    manager.setAPIKey(std::string("sk"), "cloud.custom");
    manager.setBaseURLOverride(server.url("/v1"), "cloud.custom");
    CloudEngineDescriptor withoutDefault = descriptor("cloud.custom");
    withoutDefault.defaultModel = std::nullopt;
    CloudEngineDescriptor withDefault = descriptor("cloud.custom");
    withDefault.defaultModel = "my-default";

    struct Case {
        std::optional<std::string> override;
        // Points at the two local descriptors above, which outlive the loop.
        const CloudEngineDescriptor* descriptor;
        std::string model;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, &withoutDefault, "gpt-4o-mini"},
             {std::string(" \n\t "), &withoutDefault, "gpt-4o-mini"}, // blank reads as none
             {std::nullopt, &withDefault, "my-default"},
             {std::string("  qwen3:8b \n"), &withDefault, "qwen3:8b"},
         }) {
        // The override persists in the defaults between cases, so each case sets it anew, with no
        // value clearing the last one. In the final case "  qwen3:8b \n" is trimmed to "qwen3:8b"
        // and wins over "my-default".
        manager.setModelOverride(c.override, "cloud.custom");
        manager.makeCloudEngine(*c.descriptor)->translate(hello);
        EXPECT_EQ(nlohmann::json::parse(server.lastRequest().body)["model"], c.model)
            << (c.override ? *c.override : "(none)");
    }
}

// Separates what is stored from what is read. A blank override still leaves an entry in the
// defaults that reads as none, whereas passing no value leaves no entry at all. Both settings
// follow the same rule under their own key prefix.
TEST_F(EngineManagerTest, overridesAreStoredTrimmedAndABlankOneReadsAsNone) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> stored; // what the user defaults hold
        std::optional<std::string> read;
    };
    for (const Case& c : std::vector<Case>{
             {std::string("  http://127.0.0.1:11434/v1 \n"),
              std::string("http://127.0.0.1:11434/v1"), std::string("http://127.0.0.1:11434/v1")},
             {std::string("   "), std::string(""), std::nullopt},
             {std::nullopt, std::nullopt, std::nullopt},
         }) {
        manager.setBaseURLOverride(c.value, "cloud.ollama");
        manager.setModelOverride(c.value, "cloud.ollama");
        EXPECT_EQ(defaults.string("engines.baseURL.cloud.ollama"), c.stored);
        EXPECT_EQ(defaults.string("engines.model.cloud.ollama"), c.stored);
        EXPECT_EQ(manager.baseURLOverride("cloud.ollama"), c.read);
        EXPECT_EQ(manager.modelOverride("cloud.ollama"), c.read);
    }
    // Written by hand or by an older version: read trimmed all the same.
    defaults.set(std::string("\thttp://localhost:8080/v1  "), "engines.baseURL.cloud.custom");
    EXPECT_EQ(manager.baseURLOverride("cloud.custom"), "http://localhost:8080/v1");
}

TEST_F(EngineManagerTest, setAPIKeyStoresTheTrimmedKeyAndABlankOneDeletesIt) {
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> stored;
    };
    for (const Case& c : std::vector<Case>{
             {std::string("  sk-abc \n"), std::string("sk-abc")},
             {std::string("   "), std::nullopt},
             {std::string("id|secret"), std::string("id|secret")}, // opaque: fields stay joined
             {std::nullopt, std::nullopt},
         }) {
        // Puts an older key in place first; without it, the cases that expect no key would pass
        // even if nothing had been deleted.
        secrets->setSecret(std::string("previous"), "cloud.baidu");
        manager.setAPIKey(c.key, "cloud.baidu");
        EXPECT_EQ(secrets->secret("cloud.baidu"), c.stored);
        EXPECT_EQ(manager.apiKey("cloud.baidu"), c.stored);
    }
}

TEST_F(EngineManagerTest, aCredentialTheStoreRefusesIsReportedAndTheOldOneStays) {
    // A second manager that shares the fixture's defaults and consent but has the refusing store,
    // so the failure must travel from the store through the manager to the caller.
    EngineManager refusing(std::make_shared<RefusingSecretStore>(), defaults, consent());
    try {
        refusing.setAPIKey(std::string("new-key"), "cloud.deepl");
        FAIL() << "a refused save must not look like success";
    } catch (const SecretStoreError& e) {
        EXPECT_EQ(e.kind(), SecretStoreError::Kind::locked);
        EXPECT_EQ(std::string(e.what()), "密钥环已锁定，凭据未保存");
    }
    // Deleting a credential is a write as well, so its failure must be reported too.
    EXPECT_THROW(refusing.setAPIKey(std::nullopt, "cloud.deepl"), SecretStoreError);
    EXPECT_EQ(refusing.apiKey("cloud.deepl"), "old-key");
}

// One engine object is used before and after the key is stored. If the key were copied when the
// engine is built, the second translation would still fail with the missing-key error.
TEST_F(EngineManagerTest, theCredentialIsReadAtEachRequestNotWhenTheEngineIsBuilt) {
    manager.setBaseURLOverride(server.baseURL(), "cloud.deepl");
    server.on("POST", "/v2/translate", Reply::json(200, deeplReply("好")));
    EnginePtr engine = manager.makeCloudEngine(descriptor("cloud.deepl"));

    EXPECT_EQ(cloudError([&] { engine->translate(hello); }), CloudEngineError::missingKey());
    EXPECT_EQ(server.requestCount(), 0u);

    manager.setAPIKey(std::string("later-key"), "cloud.deepl");
    EXPECT_EQ(engine->translate(hello).text, "好");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "DeepL-Auth-Key later-key");
}

TEST_F(EngineManagerTest, aServiceWithoutCredentialFieldsSendsLocalUnlessSomethingIsStored) {
    manager.setBaseURLOverride(server.url("/v1"), "cloud.ollama");
    server.on("POST", "/v1/chat/completions", Reply::json(200, chatReply("好")));
    EnginePtr ollama = manager.makeCloudEngine(descriptor("cloud.ollama"));
    struct Case {
        std::optional<std::string> stored;
        std::string authorization;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, "Bearer local"},
             {std::string(""), "Bearer local"},
             {std::string("ollama-token"), "Bearer ollama-token"},
         }) {
        // Written straight to the store, because setAPIKey deletes a blank key and so could not
        // leave one there. The engine above is not rebuilt, so each case also relies on the
        // credential being read per request.
        secrets->setSecret(c.stored, "cloud.ollama");
        EXPECT_EQ(ollama->translate(hello).text, "好");
        EXPECT_EQ(server.lastRequest().header("Authorization"), c.authorization);
    }
}

TEST_F(EngineManagerTest, theEnabledListIsASetAndItsEnginesComeInCatalogueOrder) {
    EXPECT_TRUE(manager.enabledCloudEngines().empty()); // nothing stored: none enabled
    manager.setEnabled("cloud.google", true);
    manager.setEnabled("cloud.google", true);
    EXPECT_EQ(enabledList(), (std::vector<std::string>{"cloud.google"}));

    manager.setEnabled("cloud.deepl", false); // not there: the content stays
    EXPECT_EQ(enabledList(), (std::vector<std::string>{"cloud.google"}));

    // Enabled in the order google, ollama, youdao, with openai switched on and off again. The
    // result below is youdao, google, ollama, so the order comes from the catalogue and not from
    // when each was enabled.
    manager.setEnabled("cloud.ollama", true);
    manager.setEnabled("cloud.youdao", true);
    manager.setEnabled("cloud.openai", true);
    manager.setEnabled("cloud.openai", false);
    EXPECT_TRUE(manager.isEnabled("cloud.youdao"));
    EXPECT_FALSE(manager.isEnabled("cloud.openai"));

    std::vector<std::string> ids;
    for (const auto& engine : manager.enabledCloudEngines())
        ids.push_back(engine->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"cloud.youdao", "cloud.google", "cloud.ollama"}));

    // A list with duplicates (edited by hand) is cleaned on the next change.
    defaults.set(
        DefaultsValue(std::vector<std::string>{"cloud.deepl", "cloud.deepl", "cloud.baidu"}),
        "engines.enabled");
    // Removing baidu from deepl, deepl, baidu must also fold the two deepl entries into one.
    manager.setEnabled("cloud.baidu", false);
    EXPECT_EQ(enabledList(), (std::vector<std::string>{"cloud.deepl"}));
}

// Engines obtained through the enabled list must carry the same consent gate as those built one by
// one.
TEST_F(EngineManagerTest, theEnabledEnginesAskForConsentToo) {
    manager.setEnabled("cloud.deepl", true);
    allow = false;
    auto engines = manager.enabledCloudEngines();
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(cloudError([&] { engines[0]->translate(hello); }), CloudEngineError::consentDenied());
    EXPECT_EQ(askedNames(), (std::vector<std::string>{"DeepL"}));
}

TEST_F(EngineManagerTest, aConnectivityTestSendsHelloWithoutAskingAndPassesTheEnginesErrorOn) {
    manager.setBaseURLOverride(server.baseURL(), "cloud.deepl");
    // Another service is enabled beforehand, so the later checks can tell an untouched list from
    // one that was cleared or had the tested service added.
    manager.setEnabled("cloud.google", true);
    allow = false; // the user asked for this request; the consent question does not apply

    // Without a credential: the engine's missing-key error, nothing sent, nothing changed.
    EXPECT_EQ(cloudError([&] { manager.testConnectivity(descriptor("cloud.deepl")); }),
              CloudEngineError::missingKey());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(manager.apiKey("cloud.deepl"), std::nullopt);
    EXPECT_EQ(enabledList(), (std::vector<std::string>{"cloud.google"}));

    manager.setAPIKey(std::string("deepl-key:fx"), "cloud.deepl");
    // The two queued replies are used up in order: the first connectivity test gets the 200, the
    // second the 403.
    server.enqueue("POST", "/v2/translate", Reply::json(200, deeplReply("你好")));
    server.enqueue("POST", "/v2/translate", Reply::json(403, R"({"message":"Wrong endpoint"})"));

    EXPECT_NO_THROW(manager.testConnectivity(descriptor("cloud.deepl")));
    // The whole field list is compared in order, so an additional field, such as a source
    // language, would fail the test.
    const auto fields = test::formFields(server.lastRequest().body);
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"text", "hello"},
                                                                        {"target_lang", "ZH"}}));

    EXPECT_EQ(cloudError([&] { manager.testConnectivity(descriptor("cloud.deepl")); }),
              CloudEngineError::http(403));
    // Consent was set to be refused all along, so a test that had asked would have failed as well
    // as left a name here.
    EXPECT_TRUE(askedNames().empty());
    EXPECT_FALSE(manager.isEnabled("cloud.deepl"));
    EXPECT_EQ(enabledList(), (std::vector<std::string>{"cloud.google"}));
}

TEST_F(EngineManagerTest, aConnectivityTestStopsWhenAsked) {
    manager.setAPIKey(std::string("deepl-key:fx"), "cloud.deepl");
    manager.setBaseURLOverride(server.baseURL(), "cloud.deepl");
    std::stop_source stop;
    // The stop is requested before the call, and the key and address are both valid, so
    // cancellation is the only reason left for nothing to be sent.
    stop.request_stop();
    EXPECT_THROW(manager.testConnectivity(descriptor("cloud.deepl"), stop.get_token()),
                 CancellationError);
    EXPECT_EQ(server.requestCount(), 0u);
}

// Builds its own objects because the fixture's manager is given a callback. An empty callback must
// count as a refusal; calling it would throw std::bad_function_call instead. Ollama is used since
// it works without a stored credential, which rules out the missing-key error.
TEST(EngineManager, withoutAConsentCallbackEveryCloudRequestIsRefused) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    auto secrets = std::make_shared<InMemorySecretStore>();
    LoopbackServer server;
    EngineManager manager(secrets, defaults, ConsentCallback{});
    manager.setBaseURLOverride(server.url("/v1"), "cloud.ollama");
    EXPECT_EQ(
        cloudError([&] { manager.makeCloudEngine(descriptor("cloud.ollama"))->translate(hello); }),
        CloudEngineError::consentDenied());
    EXPECT_EQ(server.requestCount(), 0u);
}
