#pragma once

#include "core/Engines/EngineIDs.hpp"
#include "core/Logging/Log.hpp"

#include "app/Platform/EngineManager.hpp"
#include "app/UI/TranslationResultView/TranslationRunServices.hpp"
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"
#include "core/Actions/AIAction.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Dictionaries/SystemDictionary.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Persistence/HistoryWriter.hpp"
#include "core/Persistence/VocabularyStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::app {

// Turns engine identifiers into ways of translating and builds the translation view models of
// the result card, the empty translator and the main window's slots, with the hooks through
// which a finished or switched run reaches back into the application (history, vocabulary,
// dictionary line, the move to a cloud engine).
//
// Keeps no state of its own beyond what it is built over: a cloud engine is made anew for
// every resolution, so credentials and overrides saved in between take effect at once. The
// hooks it hands out hold the factory weakly: once it is gone they do nothing, and the engine
// resolution answers the on-device translator. Main thread only, except the dictionary hook,
// which the view model runs on its own worker and which touches only the cache, the prompt
// context and its own copies of the engines.
class ViewModelFactory final {
public:
    using Mode = TranslationViewModel::Mode;
    using EngineOption = TranslationViewModel::EngineOption;
    using LocalModelProvider = std::function<std::shared_ptr<const LocalLLMEngine>()>;
    using ConsentWrapper = std::function<EnginePtr(EnginePtr)>;

    // Everything is borrowed and must outlive the factory, except the shared pointers.
    struct Dependencies {
        AppSettings* settings = nullptr;
        EngineManager* engineManager = nullptr;
        // The local-model engine when a backend and a ready model exist; may be empty.
        LocalModelProvider localLLMEngine;
        // The online dictionary. It asks no consent of its own when used as an engine, so the
        // factory hands it out only through `consentGated`.
        EnginePtr dictionaryEngine;
        // The consent question around an engine. Cloud engines of the engine manager carry it
        // already and are not wrapped again. Empty: the dictionary engine runs unwrapped.
        ConsentWrapper consentGated;
        // The machine's dictionaries, for the cross-reference of a term the online dictionary
        // does not know; may be null.
        std::shared_ptr<const SystemDictionary> systemDictionary;
        // What every view model runs with; the cache and prompt context also serve the
        // dictionary hook, the clock dates history records.
        TranslationRunServices services;
        // Absent when the store could not be opened: the record is then skipped.
        HistoryWriter* historyWriter = nullptr;
        VocabularyStore* vocabularyStore = nullptr;
        // Shown when a cloud engine is asked for and none is enabled.
        std::function<void()> openSettings;
        // Shown when the local model is asked for and none is ready.
        std::function<void()> openModelMarket;
    };

    static constexpr const char* systemEngineID = EngineIDs::localFast;
    static constexpr const char* localModelEngineID = EngineIDs::localLLM;
    static constexpr const char* dictionaryEngineID = EngineIDs::cambridgeDictionary;
    static constexpr const char* systemEngineTitle = "本地极速";
    static constexpr const char* dictionaryTitle = "剑桥词典";
    // Grapheme clusters of a dictionary result kept as the vocabulary preview.
    static constexpr std::size_t vocabularyPreviewLength = 200;

    explicit ViewModelFactory(Dependencies dependencies);
    ~ViewModelFactory();
    ViewModelFactory(const ViewModelFactory&) = delete;
    ViewModelFactory& operator=(const ViewModelFactory&) = delete;

    // The way `engineID` runs now: the local model when it is ready, the (consent-gated)
    // dictionary, an enabled catalogue cloud engine built anew, otherwise the on-device
    // translator. Never fails.
    Mode mode(const std::string& engineID) const;

    // The result card and the empty translator: the default engine, every hook.
    std::unique_ptr<TranslationViewModel> makeTranslationViewModel(const std::string& text,
                                                                   const std::string& source,
                                                                   const std::string& target,
                                                                   QObject* parent = nullptr);
    // One engine slot of the main window: no dictionary line and no move to the cloud; the
    // history is written only when `recordsHistory`, always with `text` as the source.
    std::unique_ptr<TranslationViewModel>
    makeSlotViewModel(const std::string& engineID, const std::string& text,
                      const std::string& source, const std::string& target, bool recordsHistory,
                      QObject* parent = nullptr);

    // The result of an AI action: `engine` runs the action's template rendered over the
    // view model's source text, with the actions' system text; the card shows "<action> ·
    // <engine>", has no engine menu and no dictionary line, and the history records the
    // source text (never the prompt) with the answer. Null for a null engine.
    std::unique_ptr<TranslationViewModel>
    makeAIActionViewModel(const AIAction& action, EnginePtr engine, const std::string& text,
                          const std::string& source, const std::string& target,
                          QObject* parent = nullptr);

    // The engine menus of the cards: the on-device translator, the local model when ready,
    // the dictionary, then the enabled cloud engines in catalogue order.
    std::vector<EngineOption> engineOptions() const;
    // The same without the dictionary: the reader's engine menu. The main window's slots and
    // its add-slot menu take engineOptions(), since the dictionary is one of its slots.
    std::vector<EngineOption> slotEngineOptions() const;
    std::optional<std::string> firstEnabledCloudEngineID() const;

    // The local model when a backend and a ready model exist; null otherwise. Opens nothing.
    std::shared_ptr<const LocalLLMEngine> localModel() const;
    // The first enabled chat-model service, the only kind of cloud service an AI action may
    // reach (AIActionEngineRule), built anew and consent-gated; null when none is enabled.
    // Opens nothing.
    EnginePtr chatEngineForActions() const;

    // The local model for a use that cannot do without it; opens the model market and
    // returns null when no model is ready.
    std::shared_ptr<const LocalLLMEngine> localModelOrOpenMarket() const;
    // A cloud engine for a use that cannot do without one: the first enabled service, or
    // null after opening the settings.
    EnginePtr firstEnabledCloudEngineOrOpenSettings() const;

    // Records of finished runs. Each swallows its store's errors and skips an absent store.
    // An empty translation writes nothing.
    void recordHistory(const std::string& sourceText, const std::string& translation,
                       const std::string& sourceLanguage, const std::string& targetLanguage,
                       const std::string& engineLabel, bool isLocal);
    // Only dictionary results become vocabulary.
    void recordVocabularyIfNeeded(const std::string& engineID, const std::string& term,
                                  const std::string& rendered);
    // With auto-capture on: the term, the first 200 characters of the rendering and the
    // target-language setting (not the run's).
    void recordDictionaryLookup(const std::string& term, const std::string& rendered);

    // The dictionary line of the result card for `targetLanguage`, answered from the cache or
    // the dictionary engine (once more for the headword a system-dictionary entry points to).
    // Holds copies of what it uses, never the factory.
    TranslationViewModel::DictionaryLookup
    dictionaryLookup(const std::string& targetLanguage) const;

private:
    EnginePtr gatedDictionaryEngine() const;
    void attachCommonHooks(TranslationViewModel& viewModel, const std::string& engineID);
    TranslationViewModel::FinishedHook finishHook(TranslationViewModel* viewModel, std::string text,
                                                  std::string source, std::string target,
                                                  bool followsSourceText);

    Dependencies deps_;
    // Expires with the factory; the hooks test it before touching `this`.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
