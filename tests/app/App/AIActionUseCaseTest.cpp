/*
 * Checks how an AI action finds its engine and what becomes of its answer, without any window. An
 * action's binding and the state of the local model and cloud services decide the engine; with
 * none to use, a callback opens the settings or the model market instead. The view model made from
 * that engine is then run against a loopback server or a fake local backend, and the tests look at
 * the request, the streamed text, the status and the history. The settings, engine manager,
 * backend registry and history come from the fixture and are shared by the helpers, so a test sets
 * them up before it makes its factory and use case.
 */
#include "app/App/AIActionUseCase.hpp"

#include "core/Actions/AIActionCatalog.hpp"
#include "core/Actions/AIActionPrompt.hpp"
#include "tests/app/App/ViewModelFactoryFixture.hpp"
#include "tests/support/MemoryLogSink.hpp"

namespace quillora::test {
namespace {

using app::AIActionUseCase;
using Binding = AIAction::EngineBinding;

// A local-model runtime whose every generation fails.
class FailingGenerator final : public TokenStreamGenerator {
public:
    // The failure is put in before the stream is handed out, so the reader meets it without any
    // token first.
    Stream<std::string> generate(const std::string&) const override {
        auto [producer, stream] = makeStream<std::string>();
        producer.fail(std::runtime_error("out of memory"));
        // A name from a structured binding is not moved on return by itself, hence the explicit
        // move.
        return std::move(stream);
    }
};
class FailingBackend final : public LocalLLMBackendProvider {
public:
    std::string name() const override { return "failing"; }
    // Ignores the folder and the model, so no model files are needed to reach the failing
    // generator.
    std::shared_ptr<const TokenStreamGenerator> makeGenerator(const std::filesystem::path&,
                                                              const std::string&) override {
        return std::make_shared<FailingGenerator>();
    }
};

// The use case over the real factory and engine manager; the result panel is not needed for
// the engine choice and the view model.
class AIActionUseCaseTest : public ViewModelFactoryFixture {
public:
    // The use case gets the address of `factory`, which therefore has to outlive it. The two
    // callbacks only count, so a test can tell which place was opened and how often.
    AIActionUseCase useCase(ViewModelFactory& factory) {
        return AIActionUseCase(AIActionUseCase::Dependencies{&settings, &factory, nullptr,
                                                             [this] { ++settingsOpened; },
                                                             [this] { ++marketOpened; }});
    }
    // The key is made from the id, such as "key-cloud.openai". `path` is what the service's base
    // address ends in: "/v1" for the chat service, empty for the machine-translation one.
    void enable(const std::string& id, LoopbackServer& at, const std::string& path = "/v1") {
        manager.setAPIKey(std::string("key-") + id, id);
        manager.setBaseURLOverride(at.url(path), id);
        manager.setEnabled(id, true);
    }
    void readyLocalModel(std::shared_ptr<LocalLLMBackendProvider> backend) {
        registry.registerProvider(std::move(backend));
        modelReady = true;
        // Emptied so that an engine made with an earlier backend is not used again.
        cachedLocal.reset();
    }
    // The id has to be in the catalogue, as the result is dereferenced unchecked.
    static AIAction polish() { return *AIActionCatalog::action("builtin.polish.formal"); }
    // The same built-in action with another binding, so that the binding is the only thing that
    // differs between cases.
    static AIAction bound(Binding binding) {
        AIAction action = polish();
        action.engineBinding = binding;
        return action;
    }
};

TEST_F(AIActionUseCaseTest, theBindingChoosesTheLocalModelOrAChatServiceElseOpensWhereOneIsSetUp) {
    struct Case {
        std::string name;
        Binding binding;
        bool modelReady;
        std::vector<std::string> enabled;
        std::optional<std::string> engine;
        int settings;
        int market;
    };
    // In the fourth case three services are enabled and the first two only translate, so the
    // choice passes over them to "cloud.claude". With translators alone there is no engine, and
    // the settings open once.
    const std::vector<Case> cases = {
        {"auto with a ready model, cloud enabled",
         Binding::auto_,
         true,
         {"cloud.openai"},
         "local.llm",
         0,
         0},
        {"auto without a model", Binding::auto_, false, {"cloud.openai"}, "cloud.openai", 0, 0},
        {"auto, machine translation only",
         Binding::auto_,
         false,
         {"cloud.deepl"},
         std::nullopt,
         1,
         0},
        {"auto, machine translation then chat",
         Binding::auto_,
         false,
         {"cloud.youdao", "cloud.deepl", "cloud.claude"},
         "cloud.claude",
         0,
         0},
        {"cloud with a ready model",
         Binding::cloud,
         true,
         {"cloud.youdao", "cloud.openai"},
         "cloud.openai",
         0,
         0},
        {"cloud, nothing enabled", Binding::cloud, true, {}, std::nullopt, 1, 0},
        {"cloud, machine translation only",
         Binding::cloud,
         false,
         {"cloud.youdao", "cloud.baidu"},
         std::nullopt,
         1,
         0},
        {"local with a ready model", Binding::localLLM, true, {"cloud.openai"}, "local.llm", 0, 0},
        {"local without a model", Binding::localLLM, false, {"cloud.openai"}, std::nullopt, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one manager, so every service is switched off before the case's own are
        // switched on.
        for (const auto& d : CloudEngineCatalog::all())
            manager.setEnabled(d.id, false);
        for (const auto& id : c.enabled)
            manager.setEnabled(id, true);
        // A case without a model registers null, or the backend of the case before would still be
        // there.
        registry.registerProvider(c.modelReady ? std::make_shared<FakeBackend>() : nullptr);
        modelReady = c.modelReady;
        cachedLocal.reset();
        // Counted from zero in each case, as the expected numbers are for a single call.
        settingsOpened = 0;
        marketOpened = 0;
        ViewModelFactory factory(dependencies());
        AIActionUseCase actions = useCase(factory);
        // A new capture per case, or the line logged by an earlier one would be found again.
        test::ScopedLogCapture log;

        EnginePtr engine = actions.engineForAction(bound(c.binding));
        // Stays empty when there is no engine, so one comparison covers both outcomes.
        std::optional<std::string> id;
        if (engine) id = engine->id();
        EXPECT_EQ(id, c.engine);
        EXPECT_EQ(settingsOpened, c.settings);
        EXPECT_EQ(marketOpened, c.market);
        const bool loggedMissingModel =
            log.sink().allText().find("AI 动作需本地大模型：未就绪，引导去模型市场") !=
            std::string::npos;
        // The log line has to appear exactly when the model market was opened, and be absent in
        // the other cases.
        EXPECT_EQ(loggedMissingModel, c.market == 1);
        // Without an engine there is no view model either, and nothing else opens.
        if (!c.engine) {
            EXPECT_EQ(actions.makeViewModel(bound(c.binding), "text", "en", "zh-Hans"), nullptr);
            // makeViewModel() looks for an engine again and so opens the same place a second time.
            // For "local without a model" the market count goes from 1 to 2, which is 2 * (0 + 1).
            EXPECT_EQ(settingsOpened + marketOpened, 2 * (c.settings + c.market));
        }
    }
}

TEST_F(AIActionUseCaseTest, anActionSendsItsRenderedPromptOnceStreamsTheAnswerAndRecordsTheText) {
    // Enabled beside the chat service only to show, by its request count, that it is left out.
    LoopbackServer translationService;
    enable("cloud.deepl", translationService, "");
    enable("cloud.openai", server);
    server.on("POST", "/v1/chat/completions",
              Reply::sse({delta("Dear team,"), delta(" thanks."), "[DONE]"}));
    ViewModelFactory factory(dependencies());
    AIActionUseCase actions = useCase(factory);

    // Placeholders the user wrote reach the model as written.
    const std::string text = "thx team, see {{target_lang}} and {{text}}";
    auto vm = actions.makeViewModel(polish(), text, "en", "ja");
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->currentEngineID(), "cloud.openai");
    EXPECT_TRUE(vm->engineOptions().empty());
    EXPECT_FALSE(vm->dictionaryLookup());
    Published published;
    // Connected before the run, so no change of the text is missed. The view model is also the
    // context object, which ends the connection with it.
    QObject::connect(vm.get(), &TranslationViewModel::targetTextChanged, vm.get(),
                     [&] { published.texts.push_back(vm->targetText()); });
    run(*vm);

    EXPECT_EQ(describe(vm->status()), "done");
    EXPECT_EQ(vm->targetText(), "Dear team, thanks.");
    EXPECT_EQ(vm->engineLabel(), "润色 · 书面 · OpenAI");
    // The two chunks may be published in more steps than two, but a single one would mean the
    // answer came all at once.
    EXPECT_GE(published.texts.size(), 2u) << "the answer streams into the card";
    EXPECT_EQ(vm->sourceText(), text) << "the card shows the text, never the prompt";

    ASSERT_EQ(server.requestCount(), 1u);
    // The request holds two messages: the fixed system text first, then the rendered prompt.
    const auto body = nlohmann::json::parse(server.lastRequest().body);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["content"], std::string(AIActionPrompt::system));
    const std::string prompt = body["messages"][1]["content"];
    EXPECT_EQ(prompt, AIActionPrompt::render(polish().promptTemplate, text, "en", "ja"));
    // Equal positions alone would also hold if the text were missing, which the next check
    // excludes.
    EXPECT_EQ(prompt.find(text), prompt.rfind(text)) << "the text is in the prompt once";
    EXPECT_NE(prompt.find(text), std::string::npos);
    // "{{text}}" starts 34 bytes into the user's text. If that text begins at byte n of the
    // prompt, the first "{{text}}" has to be at n + 34; one left over from the template before it
    // would be found earlier.
    EXPECT_EQ(prompt.find("{{text}}"), prompt.find(text) + text.find("{{text}}"))
        << "the only placeholder left is the one the user wrote";
    EXPECT_EQ(translationService.requestCount(), 0u)
        << "a machine-translation service never receives an action's prompt";

    auto rows = history.recent(-1);
    // One row for the whole answer, not one for each streamed piece, and it holds the user's text
    // rather than the prompt.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sourceText, text);
    EXPECT_EQ(rows[0].targetText, "Dear team, thanks.");
    EXPECT_EQ(rows[0].engineLabel, "润色 · 书面 · OpenAI");
    EXPECT_EQ(rows[0].targetLanguage, "ja");
}

// Runs three failures in turn: a server error, a refused key on the same view model, and a local
// model that breaks down.
TEST_F(AIActionUseCaseTest, aFailedActionShowsItsFailureAndIsNeverAnsweredByTheTranslator) {
    enable("cloud.openai", server);
    server.on("POST", "/v1/chat/completions", Reply::text(500, "busy"));
    ViewModelFactory factory(dependencies());
    AIActionUseCase actions = useCase(factory);

    auto cloud = actions.makeViewModel(bound(Binding::cloud), "Hello world", "en", "es");
    run(*cloud);
    ASSERT_TRUE(cloud->status().isFailed()) << describe(cloud->status());
    EXPECT_EQ(cloud->status().message, "「OpenAI」未能完成「润色 · 书面」：请求失败（500）");
    // An action's prompt is an instruction, so a translation of it or of the text would be no
    // answer; the failure has to stay visible under the engine that was chosen.
    EXPECT_FALSE(cloud->usesSystemTranslation());
    EXPECT_EQ(cloud->currentEngineID(), "cloud.openai");
    ASSERT_TRUE(cloud->failedAdvice());
    EXPECT_EQ(cloud->failedAdvice()->actionTitle, "重试");

    // A refused key still leads to the settings.
    server.on("POST", "/v1/chat/completions", Reply::text(401, "no"));
    // The same view model asks again and now gets the 401 registered above, so its advice has to
    // change from a retry to the settings.
    cloud->retry();
    run(*cloud);
    ASSERT_TRUE(cloud->failedAdvice());
    EXPECT_EQ(cloud->failedAdvice()->action, FriendlyErrorAdvice::Action::openSettings);

    // The cloud service stays enabled, yet the action bound to the local model must not turn to it
    // after the failure.
    readyLocalModel(std::make_shared<FailingBackend>());
    auto local = actions.makeViewModel(bound(Binding::localLLM), "Hello world", "en", "es");
    ASSERT_TRUE(local);
    run(*local);
    ASSERT_TRUE(local->status().isFailed()) << describe(local->status());
    EXPECT_FALSE(local->usesSystemTranslation());
    EXPECT_EQ(local->currentEngineID(), "local.llm");
    EXPECT_TRUE(local->targetText().empty()) << "no translation stands in for the answer";
    // None of the three failed runs leaves a row.
    EXPECT_EQ(history.count(), 0);
}

TEST_F(AIActionUseCaseTest, theReadyLocalModelGetsTheSystemTextAndTheRenderedTemplate) {
    readyLocalModel(std::make_shared<FakeBackend>());
    ViewModelFactory factory(dependencies());
    AIActionUseCase actions = useCase(factory);
    const AIAction translate = *AIActionCatalog::action("builtin.translate");
    // The source language is "auto" here, so the action also has to work when the language is not
    // known beforehand.
    auto vm = actions.makeViewModel(translate, "Hello", "auto", "zh-Hans");
    ASSERT_TRUE(vm);
    run(*vm);
    EXPECT_EQ(vm->targetText(), "你好");
    // The action's name comes first, then the engine's own name, which already has two parts: the
    // kind of engine and the model.
    EXPECT_EQ(vm->engineLabel(), "翻译 · 本地大模型 · 测试模型");
    auto rows = history.recent(-1);
    ASSERT_EQ(rows.size(), 1u);
    // The row is marked as made on this machine, and its source is the text, not the rendered
    // template.
    EXPECT_TRUE(rows[0].isLocal);
    EXPECT_EQ(rows[0].sourceText, "Hello");
}

} // namespace
} // namespace quillora::test
