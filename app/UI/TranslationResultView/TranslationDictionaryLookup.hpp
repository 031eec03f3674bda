#pragma once

#include "core/Engines/EngineIDs.hpp"
#include "core/Logging/Log.hpp"

#include "app/UI/TranslationResultView/TranslationViewModel.hpp"
#include "core/Dictionaries/OfflineDictionaryService.hpp"
#include "core/Dictionaries/SystemDictionary.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::app {

// The dictionary line under the result card when the source is one English word. Asks, in
// order, the view model's online hook, the machine's dictionaries (with the word's Chinese
// equivalents first when the target is Chinese), the offline Chinese dictionary and the
// offline pronunciations, stops at the first answer and publishes it into the view model's
// dictionary members. Phrases and sentences get no look-up. A look-up is tied to the card:
// start() when it shows, stop() when it goes away; a new source text cancels the old look-up
// and starts over.
//
// Interface thread only; the sources are asked on a background thread. An outdated look-up
// (new text, stopped) publishes nothing.
class TranslationDictionaryLookup final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // Null reads as a machine without dictionaries / without the offline store.
        std::shared_ptr<const SystemDictionary> system;
        std::shared_ptr<OfflineDictionaryService> offline;
        // Offers a found entry to the vocabulary book (term, shown text); may be empty.
        std::function<void(const std::string& term, const std::string& shown)> recordLookup;
    };

    static constexpr const char* onlineSource = "剑桥词典";
    static constexpr const char* systemSource = "系统词典";
    static constexpr const char* chineseSource = "CC-CEDICT";
    static constexpr const char* englishChineseSource = "CC-CEDICT 英汉";
    static constexpr const char* pronunciationSource = "CMUdict";
    static constexpr const char* onlineEngineID = EngineIDs::cambridgeDictionary;

    TranslationDictionaryLookup(TranslationViewModel* viewModel, Services services,
                                QObject* parent = nullptr);
    ~TranslationDictionaryLookup() override;

    // Looks up the current source text and follows its changes.
    void start();
    // Cancels the running look-up, as closing the card does.
    void stop();
    bool isActive() const { return active_; }
    // Whether a look-up started and has not published yet.
    bool isRunning() const { return running_; }

    // Whether the view model's text gets a look-up at all.
    static bool wantsLookup(const TranslationViewModel& viewModel);

private:
    struct Found {
        std::string text;
        std::string source;
        bool offerToVocabulary = false;
    };
    static std::optional<Found> ask(const std::string& term, const std::string& targetLanguage,
                                    const TranslationViewModel::DictionaryLookup& online,
                                    const Services& services, std::stop_token stop);
    void run();
    void cancelRunning();
    void finished(std::uint64_t generation, const std::string& term, std::optional<Found> found);

    QPointer<TranslationViewModel> viewModel_;
    Services services_;
    bool active_ = false;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::string runningTerm_;
    std::shared_ptr<std::stop_source> stop_;
    QMetaObject::Connection textConnection_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
