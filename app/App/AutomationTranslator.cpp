#include "core/Logging/Log.hpp"

#include "app/App/AutomationTranslator.hpp"

#include "app/App/AppContainer.hpp"
#include "app/App/ViewModelFactory.hpp"
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SystemTranslation/HeadlessSystemTranslation.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationTimeoutError.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Models/ChineseScript.hpp"
#include "core/Models/TranslationRequest.hpp"
#include "core/Models/TranslationSourceDetector.hpp"

#include <QPointer>

namespace quillora::app {

namespace {

// Shown when the container was built without an on-device translator (never in the program,
// which always has one; a guard against a null call).
const std::string noSystemTranslatorMessage = "本地系统翻译不可用，请到设置切换引擎";

// Delivers the outcome on the interface thread, recording a fresh success first while the
// container is still there.
void finish(QPointer<AppContainer> container, AutomationTranslator::Completion done,
            std::optional<AutomationTranslator::Output> output, std::exception_ptr error,
            std::optional<TranslationCache::Key> key = std::nullopt, std::string sourceText = {},
            std::string sourceLanguage = {}, std::string targetLanguage = {}) {
    MainThread::post([container, done = std::move(done), output = std::move(output), error,
                      key = std::move(key), sourceText = std::move(sourceText),
                      sourceLanguage = std::move(sourceLanguage),
                      targetLanguage = std::move(targetLanguage)]() mutable {
        if (output && key) {
            TranslationCache::shared().store({output->text, output->engineLabel, output->isLocal},
                                             *key);
            if (container)
                container->viewModels().recordHistory(sourceText, output->text, sourceLanguage,
                                                      targetLanguage, output->engineLabel,
                                                      output->isLocal);
        }
        done(std::move(output), error);
    });
}

// The engine's answer; a blank one is a failure, never a translation.
AutomationTranslator::Output runEngine(const EnginePtr& engine, const TranslationRequest& request) {
    std::string text;
    try {
        text = engine->translate(request).text;
        if (unicode::isBlank(text)) throw CloudEngineError::emptyResponse();
    } catch (const std::exception& error) {
        throw AutomationTranslator::Failure(FriendlyErrors::brief(error));
    } catch (...) {
        throw AutomationTranslator::Failure(FriendlyErrors::brief(std::current_exception()));
    }
    return {std::move(text), engine->displayName(), engine->isLocal()};
}

// The on-device path: a script conversion when source and target are the two Chinese
// scripts, else the translator, whose errors pass on unchanged.
AutomationTranslator::Output runSystem(const std::shared_ptr<SystemTranslator>& translator,
                                       const std::string& text, const std::string& source,
                                       const std::string& target) {
    if (auto code = TranslationSourceDetector::sourceLanguageCode(text, source, target)) {
        if (auto converted = ChineseScript::convertedText(text, *code, target))
            return {std::move(*converted), AutomationTranslator::scriptConversionLabel(), true};
    }
    if (!translator) throw HeadlessSystemTranslation::Failure(noSystemTranslatorMessage);
    // The configured source as stored: the translator resolves "auto" itself.
    std::string translated = HeadlessSystemTranslation(translator).translate(text, source, target);
    if (unicode::isBlank(translated))
        throw AutomationTranslator::Failure(
            FriendlyErrors::brief(CloudEngineError::emptyResponse()));
    return {std::move(translated), AutomationTranslator::systemTranslatorLabel(), true};
}

} // namespace

const std::string& AutomationTranslator::emptyTextMessage() {
    static const std::string message = "没有可翻译的文本";
    return message;
}

const std::string& AutomationTranslator::systemTranslatorLabel() {
    return TranslationViewModel::systemTranslatedLabel();
}

const std::string& AutomationTranslator::scriptConversionLabel() {
    return TranslationViewModel::scriptConversionLabel();
}

void AutomationTranslator::translate(AppContainer& container, const std::string& text,
                                     const std::optional<std::string>& targetLanguage,
                                     const std::optional<std::string>& engineID, Completion done) {
    QPointer<AppContainer> self(&container);
    const std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) {
        finish(self, std::move(done), std::nullopt,
               std::make_exception_ptr(Failure(emptyTextMessage())));
        return;
    }

    AppSettings& settings = container.settings();
    const std::string source = settings.sourceLanguage();
    const std::string target = targetLanguage.value_or(settings.targetLanguage());
    const std::string id = engineID.value_or(settings.defaultEngineID());
    const ViewModelFactory::Mode mode = container.viewModels().mode(id);

    TranslationCache::Key key(trimmed, source, target,
                              mode.isSystemLocal() ? ViewModelFactory::systemEngineID : id,
                              PromptContext::shared().version());
    if (auto hit = TranslationCache::shared().entry(key)) {
        // Answered before: nothing to record again.
        finish(self, std::move(done), Output{hit->text, hit->engineLabel, hit->isLocal}, nullptr);
        return;
    }

    Log::engine().info("自动化翻译：%{public}s",
                       mode.isSystemLocal() ? std::string("local.fast") : id);
    BackgroundThreads::start([self, done = std::move(done), key = std::move(key), trimmed, source,
                              target, engine = mode.engine(),
                              translator = container.systemTranslator()]() mutable {
        std::optional<Output> output;
        std::exception_ptr error;
        try {
            output = engine ? runEngine(engine, {trimmed, source, target, std::nullopt})
                            : runSystem(translator, trimmed, source, target);
        } catch (...) {
            error = std::current_exception();
        }
        // Only a success is stored under the key.
        std::optional<TranslationCache::Key> fresh;
        if (output) fresh.emplace(std::move(key));
        finish(self, std::move(done), std::move(output), error, std::move(fresh), trimmed, source,
               target);
    });
}

std::string AutomationTranslator::messageFor(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.message();
    } catch (const HeadlessSystemTranslation::Failure& failure) {
        return failure.message();
    } catch (const SystemTranslationError& failure) {
        return failure.message();
    } catch (const SystemTranslationTimeoutError&) {
        // The translator's own wording is English; this is the sentence the user reads.
        return HeadlessSystemTranslation::Failure::timeoutMessage();
    } catch (const std::exception& other) {
        return FriendlyErrors::brief(other);
    } catch (...) {
        return FriendlyErrors::brief(std::current_exception());
    }
    return {};
}

} // namespace quillora::app
