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
#include "core/Engines/TranslationRun.hpp"
#include "core/Errors/DomainError.hpp"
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

// The views' cache, in-flight merging and prompt context, without the metrics: a translation
// for a caller without a window is not one of the user's, so it counts in no figure.
TranslationRun::Services automationServices() {
    TranslationRun::Services services = TranslationRun::Services::shared();
    services.metrics = nullptr;
    return services;
}

// Interface thread only.
int runningCalls = 0;
AutomationTranslator::ThreadStarter threadStarter;

void startThread(std::function<void()> work) {
    if (threadStarter) {
        threadStarter(std::move(work));
    } else if (!BackgroundThreads::start(std::move(work))) {
        std::rethrow_exception(BackgroundThreads::startFailure());
    }
}

// Delivers the outcome on the interface thread, recording a fresh success in the history
// first while the container is still there.
void finish(QPointer<AppContainer> container, AutomationTranslator::Completion done,
            std::optional<TranslationRun::Outcome> outcome, std::exception_ptr error,
            TranslationRequest request = {}) {
    MainThread::post([container, done = std::move(done), outcome = std::move(outcome), error,
                      request = std::move(request)]() mutable {
        std::optional<AutomationTranslator::Output> output;
        if (outcome) {
            output =
                AutomationTranslator::Output{outcome->text, outcome->engineLabel, outcome->isLocal};
            if (!outcome->fromCache && container)
                container->viewModels().recordHistory(
                    request.text, outcome->text, request.sourceLanguage, request.targetLanguage,
                    outcome->engineLabel, outcome->isLocal);
        }
        done(std::move(output), error);
    });
}

// The engine's answer through the shared path; its failure becomes the user's sentence.
TranslationRun::Outcome runEngine(const TranslationRun& run, const EnginePtr& engine,
                                  std::stop_token stop) {
    try {
        // A call of its own: a stop (the caller gone) ends it, an open consent question too.
        return run.run(engine, stop, {}, TranslationRun::OneShot::ownCall);
    } catch (const CloudEngineError& error) {
        // The question withdrawn by the stop is not the user's refusal.
        if (error.kind() == CloudEngineError::Kind::consentDenied && stop.stop_requested())
            throw AutomationTranslator::Failure(AutomationTranslator::consentUnansweredMessage());
        throw AutomationTranslator::Failure(FriendlyErrors::brief(error));
    } catch (const std::exception& error) {
        throw AutomationTranslator::Failure(FriendlyErrors::brief(error));
    } catch (...) {
        throw AutomationTranslator::Failure(FriendlyErrors::brief(std::current_exception()));
    }
}

// The on-device path: a script conversion when source and target are the two Chinese
// scripts, else the translator, whose errors pass on unchanged. The caller's stop ends the
// translation at once, so that a caller gone or timed out does not hold the translator.
TranslationRun::Outcome runSystem(const std::shared_ptr<SystemTranslator>& translator,
                                  const TranslationRequest& request, std::stop_token stop) {
    const std::string& text = request.text;
    const std::string& source = request.sourceLanguage;
    const std::string& target = request.targetLanguage;
    if (auto code = TranslationSourceDetector::sourceLanguageCode(text, source, target)) {
        if (auto converted = ChineseScript::convertedText(text, *code, target)) {
            const TranslationRun conversion(automationServices(), request,
                                            ViewModelFactory::systemEngineID,
                                            AutomationTranslator::scriptConversionLabel(), true);
            return conversion.runWith([&](std::stop_token) { return *converted; });
        }
    }
    if (!translator) throw HeadlessSystemTranslation::Failure(noSystemTranslatorMessage);
    const TranslationRun run(automationServices(), request, ViewModelFactory::systemEngineID,
                             AutomationTranslator::systemTranslatorLabel(), true);
    try {
        // The configured source as stored: the translator resolves "auto" itself.
        return run.runWith(
            [&](std::stop_token stopped) {
                return HeadlessSystemTranslation(translator)
                    .translate(text, source, target, stopped);
            },
            stop);
    } catch (const CloudEngineError& empty) {
        throw AutomationTranslator::Failure(FriendlyErrors::brief(empty));
    }
}

} // namespace

const std::string& AutomationTranslator::emptyTextMessage() {
    static const std::string message = "没有可翻译的文本";
    return message;
}

const std::string& AutomationTranslator::consentUnansweredMessage() {
    static const std::string message = "没有在限定时间内确认使用云端引擎，本次未发送任何内容";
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
                                     const std::optional<std::string>& engineID, Completion done,
                                     std::stop_token stop) {
    QPointer<AppContainer> self(&container);
    const std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) {
        finish(self, std::move(done), std::nullopt,
               std::make_exception_ptr(Failure(emptyTextMessage())));
        return;
    }

    AppSettings& settings = container.settings();
    TranslationRequest request{trimmed, settings.sourceLanguage(),
                               targetLanguage.value_or(settings.targetLanguage()), std::nullopt};
    const std::string id = engineID.value_or(settings.defaultEngineID());
    const ViewModelFactory::Mode mode = container.viewModels().mode(id);
    EnginePtr engine = mode.engine();

    // Answered before: the same key the views use, so the card and the bus share their cache.
    const TranslationRun lookUp(automationServices(), request,
                                engine ? engine->id() : ViewModelFactory::systemEngineID,
                                engine ? engine->displayName() : systemTranslatorLabel(),
                                engine ? engine->isLocal() : true);
    if (auto hit = lookUp.cached()) {
        finish(self, std::move(done), std::move(hit), nullptr);
        return;
    }

    Log::engine().info("自动化翻译：%{public}s",
                       engine ? engine->id() : std::string(ViewModelFactory::systemEngineID));
    if (runningCalls >= maxRunning) {
        finish(self, std::move(done), std::nullopt, std::make_exception_ptr(Busy()));
        return;
    }
    ++runningCalls;
    auto counted = [done = std::move(done)](std::optional<Output> output,
                                            std::exception_ptr error) {
        --runningCalls;
        done(std::move(output), error);
    };
    // Shared, so that a thread that cannot be started leaves the completion to the caller.
    auto completion = std::make_shared<Completion>(std::move(counted));
    try {
        // The on-device translator also answers for an engine it stands in for (the local
        // model not downloaded, a service switched off); its failure is its own message.
        startThread([self, completion, request, lookUp, engine, stop,
                     translator = container.systemTranslator()]() mutable {
            std::optional<TranslationRun::Outcome> outcome;
            std::exception_ptr error;
            try {
                outcome =
                    engine ? runEngine(lookUp, engine, stop) : runSystem(translator, request, stop);
            } catch (...) {
                error = std::current_exception();
            }
            finish(self, std::move(*completion), std::move(outcome), error, std::move(request));
        });
    } catch (const std::exception& error) {
        Log::engine().error("无法开始自动化翻译：%{public}s", std::string(error.what()));
        finish(self, std::move(*completion), std::nullopt,
               std::make_exception_ptr(Failure(BackgroundThreads::startFailureMessage)));
    }
}

int AutomationTranslator::running() {
    return runningCalls;
}

void AutomationTranslator::setThreadStarter(ThreadStarter starter) {
    threadStarter = std::move(starter);
}

std::string AutomationTranslator::messageFor(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.message();
    } catch (const SystemTranslationTimeoutError&) {
        // The translator's own wording is English; this is the sentence the user reads.
        return HeadlessSystemTranslation::Failure::timeoutMessage();
    } catch (const DomainError& failure) {
        // The on-device translator's refusals, worded for the user.
        return failure.message();
    } catch (const std::exception& other) {
        return FriendlyErrors::brief(other);
    } catch (...) {
        return FriendlyErrors::brief(std::current_exception());
    }
    return {};
}

} // namespace quillora::app
