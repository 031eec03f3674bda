// Threads. A run does its blocking work (the availability check, one preparation, one
// translation) on a thread of its own each (BackgroundThreads), never on a pool whose threads
// it waits for, and hands each outcome to the interface thread as a posted task
// (MainThread::postWhileAlive). Nothing here takes a lock. The only waits are inside
// SystemTranslationRace: the caller's thread waits for the first of the translator's answer,
// the limit on the clock, and the view's stop; each of the three resumes it through the
// race's resume-once, so it cannot wait on a wake-up that was lost or already given. The
// translator is told to stop by both the limit and the view's stop, and a translator that
// ignores it only delays its own thread, never the caller's. The prompter is read and written
// only in the posted continuations, on the interface thread, so it needs no lock either. A
// continuation that arrives after the view's stop, or after the view is gone, is dropped
// before it touches anything; the work owns copies of all it uses (the translator, the text,
// the languages), so it may outlive the view.
#include "core/Engines/SystemTranslation/SystemTranslationRun.hpp"

#include "core/Base/MainThread.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRace.hpp"
#include "core/UI/TranslationResultView/OnDeviceLanguageChecks.hpp"

namespace quillora {

std::optional<std::string> SystemTranslationRun::LanguageData::refusal() const {
    if (kind != Kind::notPrepared || !error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const SystemTranslationError& e) {
        if (e.kind() == SystemTranslationError::Kind::packNotInstalled) return e.message();
    } catch (...) {
    }
    return std::nullopt;
}

SystemTranslationRun::SystemTranslationRun(Services services, std::optional<std::string> source,
                                           std::optional<std::string> target, std::stop_token stop,
                                           std::weak_ptr<const void> alive)
    : services_(std::move(services)), source_(std::move(source)), target_(std::move(target)),
      stop_(std::move(stop)), alive_(std::move(alive)) {}

void SystemTranslationRun::checkLanguageData(bool userInitiated, Checked then,
                                             std::function<void()> beforePreparing) const {
    if (isStopped()) return;
    if (!source_ || !target_ || !services_.translator) {
        // Nothing to check; still answered later, like every other outcome.
        MainThread::postWhileAlive(alive_, [self = *this, then = std::move(then)] {
            if (!self.isStopped()) then(LanguageData{});
        });
        return;
    }
    runOffMainThread(
        alive_,
        [translator = services_.translator, source = *source_, target = *target_] {
            return translator->availability(source, target);
        },
        [self = *this, userInitiated, then = std::move(then),
         beforePreparing = std::move(beforePreparing)](
            std::optional<SystemLanguageAvailability> availability, std::exception_ptr error) {
            if (self.isStopped()) return;
            // Could not even tell: the translation itself says what is wrong.
            if (error) return then(LanguageData{});
            SystemLanguagePackPrompter* prompter = self.services_.packPrompter;
            const std::string source = OnDeviceLanguageChecks::minimalLanguageTag(*self.source_);
            const std::string target = OnDeviceLanguageChecks::minimalLanguageTag(*self.target_);
            switch (availability->status) {
            case SystemLanguageAvailability::Status::installed:
                if (prompter) prompter->notePackInstalled(source, target);
                return then(LanguageData{});
            case SystemLanguageAvailability::Status::supported: {
                if (prompter) prompter->notePackMissing(source, target);
                LanguageData missing{LanguageData::Kind::missing, availability->package, nullptr};
                if (prompter && !prompter->requestPrompt(source, target, userInitiated))
                    return then(std::move(missing));
                if (beforePreparing) beforePreparing();
                return self.prepare(std::move(missing), std::move(then));
            }
            case SystemLanguageAvailability::Status::unsupported:
                return then(LanguageData{LanguageData::Kind::unsupported, std::nullopt, nullptr});
            }
            then(LanguageData{});
        });
}

void SystemTranslationRun::prepare(LanguageData missing, Checked then) const {
    runOffMainThread(
        alive_,
        [translator = services_.translator, source = *source_, target = *target_, clock = &clock(),
         stop = stop_] {
            SystemTranslationRace::run(
                preparationLimitSeconds,
                [translator, source, target](std::stop_token s) {
                    translator->prepare(source, target, s);
                },
                *clock, stop);
            return true;
        },
        [self = *this, missing = std::move(missing),
         then = std::move(then)](std::optional<bool>, std::exception_ptr error) mutable {
            if (self.isStopped()) return;
            if (error) {
                missing.kind = LanguageData::Kind::notPrepared;
                missing.error = error;
                return then(std::move(missing));
            }
            if (SystemLanguagePackPrompter* prompter = self.services_.packPrompter)
                prompter->notePackInstalled(
                    OnDeviceLanguageChecks::minimalLanguageTag(*self.source_),
                    OnDeviceLanguageChecks::minimalLanguageTag(*self.target_));
            then(LanguageData{});
        });
}

void SystemTranslationRun::translate(std::string text, Translated then) const {
    if (isStopped()) return;
    runOffMainThread(
        alive_, [self = *this, text = std::move(text)] { return self.translateNow(text); },
        [self = *this, then = std::move(then)](std::optional<std::string> translated,
                                               std::exception_ptr error) {
            if (self.isStopped()) return;
            then(std::move(translated), error);
        });
}

std::string SystemTranslationRun::translateNow(const std::string& text) const {
    std::shared_ptr<SystemTranslator> translator = services_.translator;
    if (!translator) throw SystemTranslationError::translatorCouldNotStart();
    std::string translated = SystemTranslationRace::run(
        translationLimitSeconds,
        [translator, text, source = source_, target = target_](std::stop_token s) {
            return translator->translate(text, source, target, s);
        },
        clock(), stop_);
    // An answer without text is a failure, never a finished translation.
    if (unicode::isBlank(translated)) throw CloudEngineError::emptyResponse();
    return translated;
}

} // namespace quillora
