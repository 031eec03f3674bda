/*
 * Supplies the parts a view-model factory needs and records what the factory does with them. A
 * test arranges state on the fixture, such as the registered backend, modelReady, enabled services
 * or settings, then passes dependencies() to a factory. Those dependencies are pointers and
 * closures into the fixture, so a change made after the factory is built still reaches it. run()
 * drives a view model to its end, after which the test reads the counters, the consent names and
 * the two stores.
 */
#pragma once

#include "app/App/ViewModelFactory.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/LLM/LocalLLMBackend.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"

#include <nlohmann/json.hpp>

#include <map>

// The view-model factory over real parts for the shell's use-case tests: a real engine manager
// (credentials in memory, services on a loopback server), a fake local-model backend, a
// scripted dictionary engine and real history and vocabulary files.
namespace quillora::test {
namespace {

using app::EngineManager;
using app::ViewModelFactory;
using EngineOption = TranslationViewModel::EngineOption;

[[maybe_unused]] std::string delta(const std::string& content) {
    // nlohmann turns a list of pairs that start with a string into an object, and the further
    // brace level around it into an array. For 你好 this gives
    // {"choices":[{"delta":{"content":"你好"}}]}; dropping a level changes the shape of the event.
    return nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump();
}

// A local-model runtime that answers every prompt with fixed chunks.
class FixedGenerator final : public TokenStreamGenerator {
public:
    explicit FixedGenerator(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
    Stream<std::string> generate(const std::string&) const override {
        // Everything is pushed and the stream finished before the caller holds it, so the chunks
        // wait in the stream and no thread is needed.
        auto [producer, stream] = makeStream<std::string>();
        for (const std::string& chunk : chunks_)
            producer.push(chunk);
        producer.finish();
        // A structured binding is not moved implicitly on return, hence the explicit move.
        return std::move(stream);
    }

private:
    std::vector<std::string> chunks_;
};

class FakeBackend final : public LocalLLMBackendProvider {
public:
    std::string name() const override { return "fake"; }
    std::shared_ptr<const TokenStreamGenerator> makeGenerator(const std::filesystem::path&,
                                                              const std::string&) override {
        // Two chunks rather than one, so a run has to join them: the tests expect 你好 as the target
        // text.
        return std::make_shared<FixedGenerator>(std::vector<std::string>{"你", "好"});
    }
};

// The machine's dictionaries, reduced to a few entries.
class MapDictionaryPort final : public SystemDictionaryPort {
public:
    explicit MapDictionaryPort(std::map<std::string, std::string> entries)
        : entries_(std::move(entries)) {}
    std::optional<std::string> textDefinition(std::string_view term) const override {
        // The match is exact, with no trimming or case folding; the map's default ordering needs a
        // std::string key, hence the copy.
        auto found = entries_.find(std::string(term));
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    }
    bool hasDictionaries() const override { return true; }

private:
    std::map<std::string, std::string> entries_;
};

class ViewModelFactoryFixture : public TranslationRunFixture {
public: // the case tables arrange the fixture through lambdas
    // Mirrors how the container finds its local model: a registered backend and a ready model.
    std::shared_ptr<const LocalLLMEngine> localModel() {
        // Backend and readiness are checked before the cache, so a kept engine is not handed out
        // once either is missing. The engine is built once and keeps the generator of the backend
        // present then; a test that changes backends must reset cachedLocal.
        auto backend = registry.current();
        if (!backend || !modelReady) return nullptr;
        if (!cachedLocal) {
            cachedLocal = std::make_shared<const LocalLLMEngine>(
                "local.llm", "本地大模型 · 测试模型",
                backend->makeGenerator("/models/x", "local.llm.x"));
        }
        return cachedLocal;
    }

    ConsentCallback consent() {
        return [this](const std::string& name, std::stop_token) {
            // The question may come from the thread doing the translation while the test reads the
            // names, so both sides take the lock.
            std::lock_guard lock(askedMutex);
            asked.push_back(name);
            return true;
        };
    }
    std::vector<std::string> askedNames() {
        std::lock_guard lock(askedMutex);
        return asked;
    }

    ViewModelFactory::Dependencies dependencies() {
        ViewModelFactory::Dependencies deps;
        deps.settings = &settings;
        deps.engineManager = &manager;
        deps.localLLMEngine = [this] { return localModel(); };
        deps.dictionaryEngine = dictionary;
        // Counts the engines the factory wraps itself. The manager got its own consent() callback
        // at construction, so its engines ask without raising this number.
        deps.consentGated = [this](EnginePtr engine) {
            ++wraps;
            return CloudConsentGating::gate(std::move(engine), consent());
        };
        deps.systemDictionary = std::make_shared<SystemDictionary>(
            std::make_shared<MapDictionaryPort>(std::map<std::string, std::string>{
                {"colour", "colour n. = color"}, {"xyzzy", "no reference here"}}));
        deps.services = services();
        deps.historyWriter = &historyWriter;
        deps.vocabularyStore = &vocabulary;
        deps.openSettings = [this] { ++settingsOpened; };
        deps.openModelMarket = [this] { ++marketOpened; };
        return deps;
    }

    // Runs a view model the way its view does, until it ends.
    void run(TranslationViewModel& vm) {
        EngineDrivenRun driver(&vm);
        driver.start();
        // A failed ASSERT leaves only run(), not the test that called it, so tests still check the
        // status or text afterwards.
        ASSERT_TRUE(waitFor([&] { return vm.status().kind != Status::Kind::translating; }))
            << "still " << describe(vm.status());
        settle();
    }

    void enableOpenAI() {
        manager.setAPIKey(std::string("sk-test"), "cloud.openai");
        manager.setBaseURLOverride(server.url("/v1"), "cloud.openai");
        manager.setEnabled("cloud.openai", true);
    }

    AppSettings settings{defaults};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::mutex askedMutex;
    std::vector<std::string> asked;
    // Declared after askedMutex and asked because its consent callback uses both: they are built
    // before the manager and destroyed after it.
    EngineManager manager{secrets, defaults, consent()};
    LoopbackServer server;
    LocalLLMBackendRegistry registry;
    bool modelReady = false;
    std::shared_ptr<const LocalLLMEngine> cachedLocal;
    std::shared_ptr<FakeEngine> dictionary = std::make_shared<FakeEngine>(
        "dict.cambridge", "剑桥词典", false, [](const TranslationRequest& request) {
            static const std::map<std::string, std::string> pages = {{"color", "color n. 颜色"},
                                                                     {"apple", "apple n. 苹果"}};
            // The text is trimmed here, so a term sent with blanks around it still finds its page.
            auto found = pages.find(unicode::trimmed(request.text));
            if (found == pages.end()) throw std::runtime_error("no entry");
            return TranslationResult{found->second, "", ProcessingPath::dictionary("剑桥词典"), 0};
        });
    int wraps = 0;
    int settingsOpened = 0;
    int marketOpened = 0;
    HistoryStore history{(dir.path() / "history.sqlite").string()};
    HistoryWriter historyWriter{history, (dir.path() / "history.sqlite").string()};
    VocabularyStore vocabulary{(dir.path() / "vocabulary.sqlite").string(), clock};
};

} // namespace
} // namespace quillora::test
