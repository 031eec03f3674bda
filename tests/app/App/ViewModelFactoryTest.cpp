/*
 * Checks how the factory turns an engine identifier into a working view model, and what its hooks
 * do when a run ends or the user switches engines. Most tests arrange the fixture, build a factory
 * on dependencies(), make a card or a slot, run it, and read the results from history, vocabulary,
 * the loopback server or the counters. A card starts from the default engine in the settings,
 * while a slot is given its identifier and told whether to record history. Anything that cannot be
 * resolved falls back to the on-device translator.
 */
#include "tests/app/App/ViewModelFactoryFixture.hpp"

namespace quillora::test {
namespace {

class ViewModelFactoryTest : public ViewModelFactoryFixture {};

TEST_F(ViewModelFactoryTest, resolvesEachEngineIdentifierAsTheRoutingRulesSay) {
    struct Case {
        std::string name;
        std::function<void(ViewModelFactoryTest&)> arrange;
        std::string engineID;
        // Empty: the on-device translator.
        std::string expectedEngine;
        // What the view model reports as selected. It follows the fallback: asking for local.llm
        // without a ready model leaves local.fast here, not the identifier that was asked for.
        std::string expectedCurrentID;
    };
    const std::vector<Case> cases = {
        {"system translator", {}, "local.fast", "", "local.fast"},
        {"local model without a backend", [](auto& t) { t.modelReady = true; }, "local.llm", "",
         "local.fast"},
        {"local model with a backend but no ready model",
         [](auto& t) { t.registry.registerProvider(std::make_shared<FakeBackend>()); }, "local.llm",
         "", "local.fast"},
        {"ready local model",
         [](auto& t) {
             t.registry.registerProvider(std::make_shared<FakeBackend>());
             t.modelReady = true;
         },
         "local.llm", "local.llm", "local.llm"},
        {"dictionary", {}, "dict.cambridge", "dict.cambridge", "dict.cambridge"},
        {"enabled cloud service", [](auto& t) { t.manager.setEnabled("cloud.deepl", true); },
         "cloud.deepl", "cloud.deepl", "cloud.deepl"},
        {"enabled cloud service without credentials still resolves",
         [](auto& t) { t.manager.setEnabled("cloud.openai", true); }, "cloud.openai",
         "cloud.openai", "cloud.openai"},
        {"disabled cloud service", [](auto& t) { t.manager.setEnabled("cloud.openai", false); },
         "cloud.deepl", "", "local.fast"},
        {"cloud identifier outside the catalogue",
         [](auto& t) { t.manager.setEnabled("cloud.nowhere", true); }, "cloud.nowhere", "",
         "local.fast"},
        {"unknown identifier", {}, "engine.bogus", "", "local.fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so whatever an earlier case registered, enabled or cached
        // is undone first.
        registry.registerProvider(nullptr);
        modelReady = false;
        cachedLocal.reset();
        // Enabled services live in the manager from case to case. One case switches cloud.deepl
        // on, and a later one expects the same identifier to fall back, which holds only because
        // this loop switches it off again.
        for (const auto& d : CloudEngineCatalog::all())
            manager.setEnabled(d.id, false);
        if (c.arrange) c.arrange(*this);

        ViewModelFactory factory(dependencies());
        // Set after the factory is built: the card takes the default engine at the moment it is
        // made. The slot gets the same identifier as an argument, so both ways in must resolve
        // alike.
        settings.setDefaultEngineID(c.engineID);
        auto card = factory.makeTranslationViewModel("Hello", "en", "zh-Hans");
        auto slot = factory.makeSlotViewModel(c.engineID, "Hello", "en", "zh-Hans", false);
        for (TranslationViewModel* vm : {card.get(), slot.get()}) {
            EXPECT_EQ(vm->currentEngineID(), c.expectedCurrentID);
            if (c.expectedEngine.empty()) {
                EXPECT_TRUE(vm->mode().isSystemLocal());
            } else {
                // Stops here on a fallback, since the next line reads through the engine pointer.
                ASSERT_FALSE(vm->mode().isSystemLocal());
                EXPECT_EQ(vm->mode().engine()->id(), c.expectedEngine);
            }
        }
    }
}

TEST_F(ViewModelFactoryTest, labelsAndGatesTheResolvedEngines) {
    registry.registerProvider(std::make_shared<FakeBackend>());
    modelReady = true;
    manager.setEnabled("cloud.deepl", true);
    ViewModelFactory factory(dependencies());

    EnginePtr local = factory.mode("local.llm").engine();
    EXPECT_EQ(local, cachedLocal) << "the local model is the container's cached engine";
    EXPECT_EQ(local->displayName(), "本地大模型 · 测试模型");
    EXPECT_TRUE(local->isLocal());

    EnginePtr deepl = factory.mode("cloud.deepl").engine();
    EXPECT_EQ(deepl->displayName(), "DeepL");
    EXPECT_FALSE(deepl->isLocal());
    // The first engine is still held in deepl, so the second cannot reuse its address and unequal
    // pointers do mean two objects.
    EXPECT_NE(factory.mode("cloud.deepl").engine(), deepl) << "built anew on every resolution";
    EXPECT_EQ(wraps, 0) << "the engine manager's engines carry the consent question already";

    EnginePtr dict = factory.mode("dict.cambridge").engine();
    EXPECT_EQ(wraps, 1) << "the dictionary asks no consent itself, so it is wrapped";
    EXPECT_NE(dict, EnginePtr(dictionary));
    EXPECT_EQ(dict->displayName(), "剑桥词典");
    // Called directly, without a view model, to show that the question comes from the wrapper
    // itself and names the dictionary.
    dict->translate({"apple", "auto", "zh-Hans", std::nullopt});
    EXPECT_EQ(askedNames(), std::vector<std::string>{"剑桥词典"});
}

TEST_F(ViewModelFactoryTest, cloudEngineRunsAgainstTheServiceAsksConsentOnceAndRecordsHistory) {
    enableOpenAI();
    // The reply arrives as two text events and an end marker. The target text must be both pieces
    // joined, and the single request must lead to a single history row, not one per piece.
    server.on("POST", "/v1/chat/completions",
              Reply::sse({delta("你好"), delta("，世界"), "[DONE]"}));
    ViewModelFactory factory(dependencies());

    auto slot = factory.makeSlotViewModel("cloud.openai", "Hello, world", "en", "zh-Hans", true);
    ASSERT_EQ(slot->currentEngineID(), "cloud.openai");
    run(*slot);

    EXPECT_EQ(describe(slot->status()), "done");
    EXPECT_EQ(slot->targetText(), "你好，世界");
    EXPECT_EQ(askedNames(), std::vector<std::string>{"OpenAI"}) << "one question per request";
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer sk-test");

    auto rows = history.recent(-1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sourceText, "Hello, world");
    EXPECT_EQ(rows[0].targetText, "你好，世界");
    EXPECT_EQ(rows[0].sourceLanguage, "en");
    EXPECT_EQ(rows[0].targetLanguage, "zh-Hans");
    EXPECT_EQ(rows[0].engineLabel, slot->engineLabel());
    EXPECT_FALSE(rows[0].isLocal);
    EXPECT_FALSE(rows[0].isFavorite);
    // Compared exactly, so the row has to take its time from the fixture's clock and not from the
    // system's.
    EXPECT_EQ(rows[0].createdAt, clock.now());
}

TEST_F(ViewModelFactoryTest, cloudServiceWithoutCredentialsFailsWithoutSendingAndRecordsNothing) {
    // Enabled but given no key: the engine resolves, as in the routing table above, and the lack
    // of credentials shows only when it runs.
    manager.setEnabled("cloud.openai", true);
    ViewModelFactory factory(dependencies());
    auto slot = factory.makeSlotViewModel("cloud.openai", "Hello", "en", "zh-Hans", true);
    run(*slot);

    ASSERT_TRUE(slot->status().isFailed()) << describe(slot->status());
    EXPECT_NE(slot->status().message.find("OpenAI"), std::string::npos) << slot->status().message;
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(history.count(), 0);
}

TEST_F(ViewModelFactoryTest, finishHooksRecordHistoryOnlyWhereAsked) {
    registry.registerProvider(std::make_shared<FakeBackend>());
    modelReady = true;
    settings.setDefaultEngineID("local.llm");
    ViewModelFactory factory(dependencies());

    auto card = factory.makeTranslationViewModel("Hello", "auto", "zh-Hans");
    run(*card);
    ASSERT_EQ(card->targetText(), "你好");
    // The same card runs a second time with new text, so its finish hook has to fire once per run
    // and read the text of that run.
    card->retranslate("Good morning");
    run(*card);
    auto silent = factory.makeSlotViewModel("local.llm", "Quiet", "en", "zh-Hans", false);
    run(*silent);
    ASSERT_EQ(silent->targetText(), "你好");
    auto slot = factory.makeSlotViewModel("local.llm", "Slot text", "en", "zh-Hans", true);
    run(*slot);

    // Four runs leave three rows: Hello, Good morning and Slot text. Keying by source text folds
    // duplicates together, so the row count itself is checked at the end through history.count().
    std::map<std::string, HistoryRecord> rows;
    for (const HistoryRecord& row : history.recent(-1))
        rows[row.sourceText] = row;
    ASSERT_EQ(rows.size(), 3u) << "the slot made without history records nothing";
    EXPECT_EQ(rows.count("Good morning"), 1u) << "the card records its text as replaced";
    ASSERT_EQ(rows.count("Hello"), 1u);
    EXPECT_EQ(rows["Hello"].sourceLanguage, "auto") << "the language as requested, not detected";
    EXPECT_EQ(rows["Hello"].engineLabel, card->engineLabel());
    EXPECT_TRUE(rows["Hello"].isLocal);
    EXPECT_EQ(rows.count("Slot text"), 1u);
    EXPECT_EQ(vocabulary.count(), 0) << "only dictionary results become vocabulary";

    // Calls the recorder directly, since none of the runs above ends with an empty translation.
    factory.recordHistory("Hello", "", "en", "zh-Hans", "DeepL", false);
    EXPECT_EQ(history.count(), 3) << "an empty translation is not recorded";
}

TEST_F(ViewModelFactoryTest, dictionaryResultsBecomeVocabularyWithAShortPreview) {
    settings.setVocabularyAutoCapture(true);
    // Differs from the card's zh-Hans on purpose, so the stored language shows which of the two
    // was used.
    settings.setTargetLanguage("ja");
    settings.setDefaultEngineID("dict.cambridge");
    ViewModelFactory factory(dependencies());

    auto card = factory.makeTranslationViewModel("apple", "auto", "zh-Hans");
    run(*card);
    ASSERT_EQ(card->targetText(), "apple n. 苹果");
    EXPECT_EQ(history.count(), 1);
    auto words = vocabulary.entries(false, -1);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word, "apple");
    EXPECT_EQ(words[0].preview, "apple n. 苹果");
    EXPECT_EQ(words[0].targetLanguage, "ja") << "the target setting, not the run's target";

    // The preview is cut by characters, not bytes. With 词 taking three bytes in UTF-8, 500 of them
    // make 1500 bytes and the preview keeps 200 characters, or 600 bytes; a cut by bytes could
    // split a character.
    std::string rendered;
    for (int i = 0; i < 500; ++i)
        rendered += "词";
    // Three ways in: a dictionary identifier is captured, a cloud identifier is ignored, and a
    // direct look-up is captured even with nothing to show.
    factory.recordVocabularyIfNeeded("dict.cambridge", "pear", rendered);
    factory.recordVocabularyIfNeeded("cloud.deepl", "plum", "李子");
    factory.recordDictionaryLookup("fig", "");
    words = vocabulary.entries(false, -1);
    std::map<std::string, std::string> previews;
    for (const auto& w : words)
        previews[w.word] = w.preview;
    EXPECT_EQ(previews.count("plum"), 0u);
    ASSERT_EQ(previews.count("pear"), 1u);
    EXPECT_EQ(previews["pear"], std::string(rendered, 0, 200 * std::string("词").size()));
    ASSERT_EQ(previews.count("fig"), 1u) << "an empty rendering is still a look-up";
    EXPECT_EQ(previews["fig"], "");

    // With capture off the count stays at three: apple, pear and fig.
    settings.setVocabularyAutoCapture(false);
    factory.recordDictionaryLookup("kiwi", "猕猴桃");
    EXPECT_EQ(vocabulary.count(), 3);
}

TEST_F(ViewModelFactoryTest, dictionaryHookAnswersFromCacheAndFollowsCrossReferences) {
    ViewModelFactory factory(dependencies());
    auto lookup = factory.dictionaryLookup("zh-Hans");

    EXPECT_EQ(lookup("  apple\n", {}), "apple n. 苹果");
    EXPECT_EQ(dictionary->requests().back().text, "  apple\n")
        << "the engine gets the term as typed";
    // The cache is asked with the term trimmed, so this finds the entry left by the padded term
    // before it.
    EXPECT_EQ(lookup("apple", {}), "apple n. 苹果");
    EXPECT_EQ(dictionary->calls(), 1) << "the second look-up is answered from the cache";

    // "colour" has no online entry, but the machine's dictionary points it to "color".
    EXPECT_EQ(lookup("colour", {}), "color n. 颜色");
    // One call so far, then two more: "colour" fails at the engine, the system dictionary's "=
    // color" gives the other spelling, and that is sent as a second request.
    EXPECT_EQ(dictionary->calls(), 3);
    auto cached = cache.entry({"colour", "auto", "zh-Hans", "dict.cambridge", context.version()});
    ASSERT_TRUE(cached) << "cached under the term looked up";
    EXPECT_EQ(*cached, (TranslationCache::Entry{"color n. 颜色", "剑桥词典", false}));

    EXPECT_EQ(lookup("xyzzy", {}), std::nullopt) << "an engine error reads as no entry";
    // Only answers are cached. A failed term leaves no entry, so a passing error is not kept as
    // the result.
    EXPECT_FALSE(cache.entry({"xyzzy", "auto", "zh-Hans", "dict.cambridge", context.version()}));

    context.setPersona(TranslationPersona::standard);
    EXPECT_EQ(lookup("apple", {}), "apple n. 苹果");
    // The fourth call was "xyzzy", which has no reference to follow and so cost one request; this
    // is the fifth. The context version is part of the cache key, so changing the persona makes
    // the earlier apple entry miss.
    EXPECT_EQ(dictionary->calls(), 5) << "a new prompt context reaches past the old entry";

    auto card = factory.makeTranslationViewModel("apple", "en", "zh-Hans");
    EXPECT_TRUE(card->dictionaryLookup()) << "the result card gets the dictionary line";
    EXPECT_FALSE(factory.makeSlotViewModel("cloud.deepl", "apple", "en", "zh-Hans", true)
                     ->dictionaryLookup());
}

TEST_F(ViewModelFactoryTest, listsEngineOptionsInMenuOrder) {
    ViewModelFactory factory(dependencies());
    EXPECT_EQ(factory.engineOptions(), (std::vector<EngineOption>{{"local.fast", "本地极速"},
                                                                  {"dict.cambridge", "剑桥词典"}}));
    // A slot's list leaves the dictionary out, though the dictionary is always in the full list.
    EXPECT_EQ(factory.slotEngineOptions(), (std::vector<EngineOption>{{"local.fast", "本地极速"}}));
    EXPECT_EQ(factory.firstEnabledCloudEngineID(), std::nullopt);

    // The factory already exists, so the longer menus below show that it reads backend, model and
    // services on each call.
    registry.registerProvider(std::make_shared<FakeBackend>());
    modelReady = true;
    // Enabled in the reverse of catalogue order: the menus still follow the catalogue.
    manager.setEnabled("cloud.openai", true);
    manager.setEnabled("cloud.deepl", true);
    // Collected by walking the catalogue, so the expected order follows it and the test need not
    // be changed when the catalogue is reordered.
    std::vector<EngineOption> cloud;
    for (const auto& d : CloudEngineCatalog::all()) {
        if (d.id == "cloud.openai" || d.id == "cloud.deepl") cloud.push_back({d.id, d.name});
    }
    std::vector<EngineOption> expected = {{"local.fast", "本地极速"},
                                          {"local.llm", "本地大模型 · 测试模型"},
                                          {"dict.cambridge", "剑桥词典"}};
    expected.insert(expected.end(), cloud.begin(), cloud.end());
    EXPECT_EQ(factory.engineOptions(), expected);
    auto slotOptions = expected;
    // Index 2 is the dictionary, after local.fast and local.llm; an entry added before it would
    // shift this.
    slotOptions.erase(slotOptions.begin() + 2);
    EXPECT_EQ(factory.slotEngineOptions(), slotOptions);
    EXPECT_EQ(factory.firstEnabledCloudEngineID(), cloud.front().id);

    auto slot = factory.makeSlotViewModel("local.llm", "Hi", "en", "zh-Hans", false);
    EXPECT_EQ(slot->engineOptions(), expected) << "a slot's own menu is the full list";
    EXPECT_EQ(factory.makeTranslationViewModel("Hi", "en", "zh-Hans")->engineOptions(), expected);
}

TEST_F(ViewModelFactoryTest, switchToCloudSelectsTheFirstEnabledServiceOrOpensSettings) {
    ViewModelFactory factory(dependencies());
    auto card = factory.makeTranslationViewModel("A long text", "en", "zh-Hans");
    // The first pair of parentheses fetches the hook, the second calls it. With no cloud service
    // enabled it opens the settings and leaves the selection alone.
    card->onSwitchToPro()();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(card->currentEngineID(), "local.fast") << "the card stays as it was";
    EXPECT_TRUE(card->mode().isSystemLocal());

    manager.setEnabled("cloud.deepl", true);
    card->onSwitchToPro()();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(card->currentEngineID(), "cloud.deepl");
    ASSERT_FALSE(card->mode().isSystemLocal());
    EXPECT_EQ(card->mode().engine()->id(), "cloud.deepl");

    // Slots get no such hook: the function is empty, so it has to be tested before it is called.
    EXPECT_FALSE(
        factory.makeSlotViewModel("local.fast", "x", "en", "zh-Hans", true)->onSwitchToPro());
}

TEST_F(ViewModelFactoryTest, missingEnginesOpenTheWindowThatProvidesThem) {
    ViewModelFactory factory(dependencies());
    // With nothing to return, the call gives null and opens a window as a side effect, so each
    // call in this state counts once.
    EXPECT_EQ(factory.localModelOrOpenMarket(), nullptr);
    EXPECT_EQ(marketOpened, 1);
    EXPECT_EQ(factory.firstEnabledCloudEngineOrOpenSettings(), nullptr);
    EXPECT_EQ(settingsOpened, 1);

    registry.registerProvider(std::make_shared<FakeBackend>());
    modelReady = true;
    manager.setEnabled("cloud.deepl", true);
    EXPECT_NE(factory.localModelOrOpenMarket(), nullptr);
    EnginePtr cloud = factory.firstEnabledCloudEngineOrOpenSettings();
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->id(), "cloud.deepl");
    // Both counters still stand at one: a call that finds its engine opens nothing.
    EXPECT_EQ(marketOpened, 1);
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(ViewModelFactoryTest, hooksDoNothingOnceTheFactoryIsGone) {
    manager.setEnabled("cloud.deepl", true);
    settings.setDefaultEngineID("dict.cambridge");
    auto factory = std::make_unique<ViewModelFactory>(dependencies());
    auto card = factory->makeTranslationViewModel("apple", "en", "zh-Hans");
    // Hook and slot are taken while the factory lives. The slot has already resolved its engine,
    // so its run can still finish afterwards; only the recording at its end depends on the
    // factory.
    auto lookup = card->dictionaryLookup();
    auto slot = factory->makeSlotViewModel("dict.cambridge", "apple", "en", "zh-Hans", true);
    factory.reset();

    run(*slot);
    EXPECT_EQ(slot->targetText(), "apple n. 苹果");
    EXPECT_EQ(history.count(), 0) << "a run that ends after the factory records nothing";

    // Choosing another engine resolves anew, which needs the factory. Even an enabled service then
    // gives the system translator, where a live factory would have returned cloud.deepl.
    card->select("cloud.deepl");
    EXPECT_TRUE(card->mode().isSystemLocal()) << "resolution falls back to the system translator";
    card->onSwitchToPro()();
    EXPECT_EQ(settingsOpened, 0);
    EXPECT_EQ(lookup("apple", {}), "apple n. 苹果") << "the dictionary line needs no factory";
}

} // namespace
} // namespace quillora::test
