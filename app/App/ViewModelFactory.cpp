/*
 * Resolves an engine identifier to a runnable Mode and builds view models around it. Each make
 * method hands a Mode to the view model's constructor and then installs callbacks on the finished
 * object. When a run ends, the finish hook calls recordHistory() and recordVocabularyIfNeeded(),
 * while engine switches come back through mode(). Those callbacks share deps_ through a raw `this`
 * and test alive_ before using it. The dictionary callback instead carries its own copies, so it
 * can run without the factory.
 */
#include "app/App/ViewModelFactory.hpp"

#include "core/Actions/AIActionEngineRule.hpp"
#include "core/Actions/AIActionPrompt.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Models/TranslationModeSwitch.hpp"
#include "core/Routing/RoutingAdvisor.hpp"

#include <QPointer>

#include <exception>
#include <utility>

namespace quillora::app {

namespace {

// One dictionary run; any failure reads as "no entry", so the card simply shows none.
std::optional<std::string> lookUp(const EnginePtr& engine, const std::string& term,
                                  const std::string& target, std::stop_token stop) {
    // A null engine counts as "no entry", so callers pass what they hold untested. The stop test
    // spares a request when the run was cancelled before this call, which matters for the second
    // call made for a headword.
    if (!engine || stop.stop_requested()) return std::nullopt;
    try {
        std::string text = engine->translate({term, "auto", target, std::nullopt}, stop).text;
        // Empty text becomes an absent value, so the caller goes on to the cross-reference and
        // never caches a blank result.
        if (text.empty()) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

ViewModelFactory::ViewModelFactory(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// alive_ is the last member declared and so the first destroyed: the hooks' weak pointers expire
// before deps_ is torn down. Keep it last.
ViewModelFactory::~ViewModelFactory() = default;

EnginePtr ViewModelFactory::gatedDictionaryEngine() const {
    if (!deps_.dictionaryEngine) return nullptr;
    // The wrapper is tested first because calling an empty std::function throws.
    return deps_.consentGated ? deps_.consentGated(deps_.dictionaryEngine) : deps_.dictionaryEngine;
}

ViewModelFactory::Mode ViewModelFactory::mode(const std::string& engineID) const {
    // Asked for once and kept: the routing below and the localLLM case then judge the same engine,
    // even if the provider would answer differently a moment later.
    std::shared_ptr<const LocalLLMEngine> local =
        deps_.localLLMEngine ? deps_.localLLMEngine() : nullptr;
    const bool knownCloud = CloudEngineCatalog::descriptor(engineID).has_value();
    const bool enabled = deps_.engineManager && deps_.engineManager->isEnabled(engineID);
    const RouteTarget target =
        RoutingAdvisor::route(engineID, local != nullptr, knownCloud, enabled).target;

    // The route only names a kind of engine. Each case still has to obtain the engine itself, and
    // falls back to the on-device mode when it gets none, so a caller never receives an engine
    // mode around a null pointer.
    switch (target.kind) {
    case RouteTarget::Kind::systemLocal:
        return Mode::systemLocal();
    case RouteTarget::Kind::localLLM:
        return local ? Mode::withEngine(local) : Mode::systemLocal();
    case RouteTarget::Kind::dictionary: {
        EnginePtr dictionary = gatedDictionaryEngine();
        return dictionary ? Mode::withEngine(std::move(dictionary)) : Mode::systemLocal();
    }
    case RouteTarget::Kind::cloud: {
        // Looks up the identifier the route answered with, not the one passed in.
        auto descriptor = CloudEngineCatalog::descriptor(target.engineID);
        if (!descriptor || !deps_.engineManager) return Mode::systemLocal();
        // Already behind the consent question; wrapping again would ask twice.
        EnginePtr engine = deps_.engineManager->makeCloudEngine(*descriptor);
        return engine ? Mode::withEngine(std::move(engine)) : Mode::systemLocal();
    }
    }
    // Every case above returns, so this is reached only by a kind that none of them names.
    return Mode::systemLocal();
}

// The order of the pushes is the order of the menu. With no local model and two enabled cloud
// services the result has four entries: on-device, dictionary, then the two services.
std::vector<ViewModelFactory::EngineOption> ViewModelFactory::engineOptions() const {
    std::vector<EngineOption> options;
    options.push_back({systemEngineID, systemEngineTitle});
    if (deps_.localLLMEngine) {
        if (auto local = deps_.localLLMEngine()) {
            options.push_back({localModelEngineID, local->displayName()});
        }
    }
    options.push_back({dictionaryEngineID, dictionaryTitle});
    if (deps_.engineManager) {
        for (const CloudEngineDescriptor& descriptor : CloudEngineCatalog::all()) {
            if (deps_.engineManager->isEnabled(descriptor.id)) {
                options.push_back({descriptor.id, descriptor.name});
            }
        }
    }
    return options;
}

std::vector<ViewModelFactory::EngineOption> ViewModelFactory::slotEngineOptions() const {
    std::vector<EngineOption> options = engineOptions();
    // Filters the finished list, so the remaining entries keep their order and a new kind of
    // engine needs adding in engineOptions() alone.
    std::erase_if(options,
                  [](const EngineOption& option) { return option.id == dictionaryEngineID; });
    return options;
}

std::optional<std::string> ViewModelFactory::firstEnabledCloudEngineID() const {
    if (!deps_.engineManager) return std::nullopt;
    return TranslationModeSwitch::firstEnabledCloudEngineID(deps_.engineManager->config());
}

std::shared_ptr<const LocalLLMEngine> ViewModelFactory::localModel() const {
    return deps_.localLLMEngine ? deps_.localLLMEngine() : nullptr;
}

EnginePtr ViewModelFactory::chatEngineForActions() const {
    if (!deps_.engineManager) return nullptr;
    auto descriptor = AIActionEngineRule::firstEnabledChatService(
        deps_.engineManager->config().enabledEngineIDs());
    // No fallback to another kind of service here: the caller gets null and has to handle it.
    if (!descriptor) return nullptr;
    return deps_.engineManager->makeCloudEngine(*descriptor);
}

std::shared_ptr<const LocalLLMEngine> ViewModelFactory::localModelOrOpenMarket() const {
    std::shared_ptr<const LocalLLMEngine> local = localModel();
    // Without an openModelMarket callback the log line is the only trace, and the caller still
    // gets null.
    if (!local) {
        Log::app().info("本地大模型未就绪，打开模型市场");
        if (deps_.openModelMarket) deps_.openModelMarket();
    }
    return local;
}

EnginePtr ViewModelFactory::firstEnabledCloudEngineOrOpenSettings() const {
    if (auto id = firstEnabledCloudEngineID()) {
        // An identifier the catalogue does not know falls through to the settings, just as if
        // nothing were enabled. The manager needs no test of its own, since
        // firstEnabledCloudEngineID() gives a value only when there is one.
        if (auto descriptor = CloudEngineCatalog::descriptor(*id)) {
            return deps_.engineManager->makeCloudEngine(*descriptor);
        }
    }
    Log::app().info("没有已启用的云端引擎，打开设置");
    if (deps_.openSettings) deps_.openSettings();
    return nullptr;
}

void ViewModelFactory::recordHistory(const std::string& sourceText, const std::string& translation,
                                     const std::string& sourceLanguage,
                                     const std::string& targetLanguage,
                                     const std::string& engineLabel, bool isLocal) {
    if (translation.empty() || !deps_.historyWriter) return;
    HistoryRecord record;
    record.sourceText = sourceText;
    record.targetText = translation;
    record.sourceLanguage = sourceLanguage;
    record.targetLanguage = targetLanguage;
    record.engineLabel = engineLabel;
    record.isLocal = isLocal;
    record.isFavorite = false;
    // The supplied clock comes first, so records follow the same time source as the other run
    // services; the system clock stands in when none was given.
    record.createdAt =
        deps_.services.clock ? deps_.services.clock->now() : std::chrono::system_clock::now();
    // The result is on screen already; a lost history line must not disturb it (the writer
    // logs it).
    deps_.historyWriter->add(std::move(record));
}

void ViewModelFactory::recordVocabularyIfNeeded(const std::string& engineID,
                                                const std::string& term,
                                                const std::string& rendered) {
    if (engineID == dictionaryEngineID) recordDictionaryLookup(term, rendered);
}

void ViewModelFactory::recordDictionaryLookup(const std::string& term,
                                              const std::string& rendered) {
    // Missing settings count as auto-capture switched off. This test also covers the use of
    // settings for the target language further down.
    if (!deps_.settings || !deps_.settings->vocabularyAutoCapture()) return;
    if (!deps_.vocabularyStore) return;
    // Counted in grapheme clusters, not bytes, so the cut cannot split a multi-byte character: a
    // rendering of 250 clusters keeps its first 200, one of 150 stays whole.
    std::string preview = unicode::graphemePrefix(rendered, vocabularyPreviewLength);
    // This runs inside a view model's finish hook, so an exception let through would surface in
    // the code that reports the finished run.
    try {
        deps_.vocabularyStore->recordLookup(term, preview, deps_.settings->targetLanguage());
    } catch (const std::exception& error) {
        Log::app().error("生词本写入失败：%{public}s", std::string(error.what()));
    }
}

TranslationViewModel::DictionaryLookup
ViewModelFactory::dictionaryLookup(const std::string& targetLanguage) const {
    // The consent wrapper is applied once, here, and the wrapped engine is shared by all runs of
    // the returned callback. The cache and prompt context are captured as plain pointers and must
    // outlive that callback.
    EnginePtr engine = gatedDictionaryEngine();
    TranslationCache* cache = deps_.services.cache;
    PromptContext* context = deps_.services.promptContext;
    std::shared_ptr<const SystemDictionary> systemDictionary = deps_.systemDictionary;
    return [engine, cache, context, systemDictionary, target = targetLanguage](
               const std::string& term, std::stop_token stop) -> std::optional<std::string> {
        // Read on each run rather than at creation: the version is part of the key, so results
        // stored under an earlier prompt context no longer match.
        const std::int64_t version = context ? context->version() : 0;
        // The key holds the normalized term, while the engine below is sent the term as it was
        // given.
        const TranslationCache::Key key(TranslationCache::Key::normalize(term), "auto", target,
                                        dictionaryEngineID, version);
        if (cache) {
            if (auto hit = cache->entry(key)) return hit->text;
        }
        std::optional<std::string> text = lookUp(engine, term, target, stop);
        // Tried after a failure as well as after an empty answer. If "ran" has no entry and points
        // to "run", the engine is asked for "run" and the text is stored under the key of "ran". A
        // lookup thus makes two engine calls at most.
        if (!text && systemDictionary) {
            if (auto headword = systemDictionary->crossReference(term)) {
                text = lookUp(engine, *headword, target, stop);
            }
        }
        // A miss is not cached, so a term that failed for a passing reason is asked for again next
        // time.
        if (!text) return std::nullopt;
        // Cached under the term the user looked up, so the next look-up of it skips the
        // detour through the cross-reference.
        if (cache) cache->store({*text, dictionaryTitle, false}, key);
        return text;
    };
}

TranslationViewModel::FinishedHook
ViewModelFactory::finishHook(TranslationViewModel* viewModel, std::string text, std::string source,
                             std::string target, bool followsSourceText) {
    // A QPointer turns null when its QObject is destroyed, and it does not own the view model that
    // will hold this hook.
    QPointer<TranslationViewModel> weakViewModel(viewModel);
    std::weak_ptr<int> alive = alive_;
    // A card made for "cat" and edited to "dog" records "dog" when followsSourceText is set, and
    // "cat" when it is not.
    return [this, alive, weakViewModel, followsSourceText, text = std::move(text),
            source = std::move(source),
            target = std::move(target)](const std::string& translation, const std::string& engineID,
                                        const std::string& engineLabel, bool isLocal) {
        // The result card may have had its text replaced since it was made; a slot always
        // records the text it was made for.
        std::string sourceText =
            followsSourceText && weakViewModel ? weakViewModel->sourceText() : text;
        // Has to come before the two record calls, which read deps_ through `this`; the lines
        // above use captured values only.
        if (alive.expired()) return;
        recordHistory(sourceText, translation, source, target, engineLabel, isLocal);
        recordVocabularyIfNeeded(engineID, sourceText, translation);
    };
}

void ViewModelFactory::attachCommonHooks(TranslationViewModel& viewModel,
                                         const std::string& engineID) {
    // Follows the mode actually obtained, not the one asked for: a cloud identifier that fell back
    // to the on-device translator is shown as the on-device engine. The view model must therefore
    // already have its mode.
    viewModel.setCurrentEngineID(viewModel.mode().isSystemLocal() ? std::string(systemEngineID)
                                                                  : engineID);
    std::weak_ptr<int> alive = alive_;
    // Resolves at the moment of the switch, so the answer reflects what is ready and enabled then,
    // not when the card was made.
    viewModel.setResolveMode([this, alive](const std::string& id) {
        return alive.expired() ? Mode::systemLocal() : mode(id);
    });
}

std::unique_ptr<TranslationViewModel>
ViewModelFactory::makeTranslationViewModel(const std::string& text, const std::string& source,
                                           const std::string& target, QObject* parent) {
    const std::string engineID =
        deps_.settings ? deps_.settings->defaultEngineID() : std::string(systemEngineID);
    auto viewModel = std::make_unique<TranslationViewModel>(text, source, target, mode(engineID),
                                                            deps_.services, parent);
    attachCommonHooks(*viewModel, engineID);
    // The engines enabled now; a service enabled later is offered by the next result.
    viewModel->setEngineOptions(engineOptions());
    viewModel->setDictionaryLookup(dictionaryLookup(target));
    viewModel->setOnFinished(finishHook(viewModel.get(), text, source, target, true));

    QPointer<TranslationViewModel> weakViewModel(viewModel.get());
    std::weak_ptr<int> alive = alive_;
    // The view model stores this callback, so it refers back to itself weakly. The cloud service
    // is looked up on the click, which lets one enabled after the card appeared be used.
    viewModel->setOnSwitchToPro([this, alive, weakViewModel] {
        if (alive.expired() || !weakViewModel) return;
        if (auto id = firstEnabledCloudEngineID()) {
            weakViewModel->select(*id);
            return;
        }
        // Never a silent no-op: the user asked for a cloud engine and has none enabled.
        Log::app().info("没有已启用的云端引擎，打开设置");
        if (deps_.openSettings) deps_.openSettings();
    });
    return viewModel;
}

std::unique_ptr<TranslationViewModel>
ViewModelFactory::makeSlotViewModel(const std::string& engineID, const std::string& text,
                                    const std::string& source, const std::string& target,
                                    bool recordsHistory, QObject* parent) {
    auto viewModel = std::make_unique<TranslationViewModel>(text, source, target, mode(engineID),
                                                            deps_.services, parent);
    attachCommonHooks(*viewModel, engineID);
    // The slot's own engine menu is the full list as enabled now (a service enabled later is
    // offered by the add row and by slots made after it); only the add-slot menu leaves out
    // the dictionary, which the window shows as its own card.
    viewModel->setEngineOptions(engineOptions());
    // Without the hook neither history nor vocabulary is written, even when the slot runs the
    // dictionary.
    if (recordsHistory) {
        viewModel->setOnFinished(finishHook(viewModel.get(), text, source, target, false));
    }
    return viewModel;
}

std::unique_ptr<TranslationViewModel>
ViewModelFactory::makeAIActionViewModel(const AIAction& action, EnginePtr engine,
                                        const std::string& text, const std::string& source,
                                        const std::string& target, QObject* parent) {
    // An action has no on-device form: without an engine there is nothing to run.
    if (!engine) return nullptr;
    // Read before the engine is moved into the mode below, which leaves `engine` null.
    const std::string engineID = engine->id();
    auto viewModel = std::make_unique<TranslationViewModel>(
        text, source, target, Mode::withEngine(std::move(engine)), deps_.services, parent);
    // Set directly instead of through attachCommonHooks(), so no engine resolution is installed
    // and the card stays with the engine it was given.
    viewModel->setCurrentEngineID(engineID);
    viewModel->setActionName(action.name);
    // Copies the template and languages, because the callback outlives the `action` reference. The
    // prompt is rendered anew from the source text passed to each call.
    viewModel->setMakeActionRequest(
        [promptTemplate = action.promptTemplate, source, target](const std::string& sourceText) {
            return TranslationRequest{
                AIActionPrompt::render(promptTemplate, sourceText, source, target), source, target,
                std::string(AIActionPrompt::system)};
        });
    // The card's source may be edited and sent again: the record follows it.
    viewModel->setOnFinished(finishHook(viewModel.get(), text, source, target, true));
    return viewModel;
}

} // namespace quillora::app
