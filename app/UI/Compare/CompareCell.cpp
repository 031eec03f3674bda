// Threads: every cell's blocking work (an engine call, the on-device translator's availability
// check, preparation and translation) runs on a thread of its own (BackgroundThreads), and its
// outcome reaches the cell only as a task posted to the interface thread through
// MainThread::postWhileAlive. No lock is held anywhere here, and no thread ever waits for
// another one of these threads or for the interface thread, so nothing can deadlock. Nothing
// waits for a wake-up either: a stopped cell's work sees its stop token (the engines and the
// translator end early on it, the races below pass it on), and whatever it posts after that is
// dropped by the cell's own check (isCurrent) or, once the cell is gone, by its expired alive
// token. Each thread owns copies of what it uses (the engine, the translator, the request),
// so a cell may go while its work still runs.

#include "app/UI/Compare/CompareCell.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRace.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationTimeoutError.hpp"
#include "core/Engines/TranslationRun.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Models/ChineseScript.hpp"
#include "core/Models/TranslationSourceDetector.hpp"
#include "core/UI/TranslationResultView/OnDeviceLanguageChecks.hpp"

#include <exception>
#include <type_traits>

namespace quillora::app {

namespace {

template <class E> bool holds(const std::exception_ptr& error, const E** found = nullptr) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E& e) {
        if (found) *found = &e;
        return true;
    } catch (...) {
    }
    return false;
}

// Runs `work` on a thread of its own and hands its value, or its error, to `then` on the
// interface thread while `alive` lasts. A thread that cannot start is an error like any other.
template <class Work, class Then>
void offInterfaceThread(std::weak_ptr<const void> alive, Work work, Then then) {
    using Result = std::invoke_result_t<Work&>;
    auto deliver = [alive, then](std::optional<Result> value, std::exception_ptr error) mutable {
        MainThread::postWhileAlive(alive, [then = std::move(then), value = std::move(value),
                                           error]() mutable { then(std::move(value), error); });
    };
    try {
        BackgroundThreads::start([work = std::move(work), deliver]() mutable {
            std::optional<Result> value;
            std::exception_ptr error;
            try {
                value = work();
            } catch (...) {
                error = std::current_exception();
            }
            deliver(std::move(value), error);
        });
    } catch (...) {
        deliver(std::nullopt, std::current_exception());
    }
}

// `operation` under a time limit of `seconds`, ending early too when `cellStop` is requested.
template <class Operation>
auto raced(std::uint64_t seconds, Clock& clock, std::stop_token cellStop, Operation operation) {
    return SystemTranslationRace::run(
        seconds,
        [cellStop, operation = std::move(operation)](std::stop_token raceStop) mutable {
            std::stop_source either;
            std::stop_callback onRace(raceStop, [&either] { either.request_stop(); });
            std::stop_callback onCell(cellStop, [&either] { either.request_stop(); });
            return operation(either.get_token());
        },
        clock);
}

// Any engine: the local model, the online dictionary or a cloud service. The one translation path
// without its cache, its merging and its metric: the engine's own one-shot call, with the rule
// that an empty answer is a failure.
class EngineCell final : public CompareCell {
public:
    EngineCell(EnginePtr engine, TranslationRequest request, QObject* parent)
        : CompareCell(std::move(request), parent), engine_(std::move(engine)) {}

private:
    void run() override {
        if (!engine_) {
            publish(State::failed(FriendlyErrors::unknownMessage));
            return;
        }
        const TranslationRun translation(
            TranslationRun::Services{nullptr, nullptr, nullptr, nullptr, &Clock::system()},
            request(), engine_->id(), engine_->displayName(), engine_->isLocal());
        // One call answering the whole text: the card shows its spinner until then.
        offInterfaceThread(
            alive(),
            [translation, engine = engine_, stop = stopToken()] {
                return translation.run(engine, stop, {}, TranslationRun::OneShot::ownCall).text;
            },
            [this](std::optional<std::string> text, std::exception_ptr error) {
                if (!isCurrent()) return;
                if (error) {
                    if (!holds<CancellationError>(error))
                        publish(State::failed(FriendlyErrors::brief(error)));
                    return;
                }
                publish(State::result(std::move(*text)));
            });
    }

    EnginePtr engine_;
};

// The machine's on-device translator, with the Simplified/Traditional short cut, the check
// that the direction's language data is there, one preparation per direction and run of the
// program when it is not, and time limits on the translator.
class OnDeviceCell final : public CompareCell {
public:
    OnDeviceCell(CompareColumn::OnDevice device, TranslationRequest request, QObject* parent)
        : CompareCell(std::move(request), parent), device_(std::move(device)) {
        if (!device_.clock) device_.clock = &Clock::system();
    }

private:
    void run() override {
        const TranslationRequest& r = request();
        const std::optional<std::string> detected = TranslationSourceDetector::sourceLanguageCode(
            r.text, r.sourceLanguage, r.targetLanguage);
        if (detected) {
            if (auto converted =
                    ChineseScript::convertedText(r.text, *detected, r.targetLanguage)) {
                publish(
                    State::result(std::move(*converted), std::string(scriptConversionFootnote)));
                return;
            }
        }
        if (!device_.translator) {
            publish(State::failed(translatorFailedMessage));
            return;
        }
        if (detected && *detected != "auto") source_ = *detected;
        target_ = OnDeviceLanguageChecks::translatorTargetLanguage(r.targetLanguage);
        // Without both languages there is no direction to check: the translator decides.
        if (!source_ || !target_) {
            translate();
            return;
        }
        offInterfaceThread(
            alive(),
            [translator = device_.translator, source = *source_, target = *target_] {
                return translator->availability(source, target);
            },
            [this](std::optional<SystemLanguageAvailability> availability,
                   std::exception_ptr error) {
                if (!isCurrent()) return;
                if (error) {
                    translate(); // could not even tell: the translation says what is wrong
                    return;
                }
                decide(*availability);
            });
    }

    void decide(const SystemLanguageAvailability& availability) {
        const std::string source = OnDeviceLanguageChecks::minimalLanguageTag(*source_);
        const std::string target = OnDeviceLanguageChecks::minimalLanguageTag(*target_);
        SystemLanguagePackPrompter* prompter = device_.packPrompter;
        switch (availability.status) {
        case SystemLanguageAvailability::Status::installed:
            if (prompter) prompter->notePackInstalled(source, target);
            translate();
            return;
        case SystemLanguageAvailability::Status::supported:
            if (prompter) prompter->notePackMissing(source, target);
            // One attempt per direction and run of the program; later cards say it at once.
            if (!prompter || prompter->requestPrompt(source, target, false)) {
                prepare();
                return;
            }
            publish(State::failed(packMissingMessage));
            return;
        case SystemLanguageAvailability::Status::unsupported:
            publish(State::failed(unsupportedMessage));
            return;
        }
        translate();
    }

    void prepare() {
        offInterfaceThread(
            alive(),
            [translator = device_.translator, source = *source_, target = *target_,
             clock = device_.clock, stop = stopToken()] {
                raced(preparationLimitSeconds, *clock, stop,
                      [translator, source, target](std::stop_token s) {
                          translator->prepare(source, target, s);
                      });
                return true;
            },
            [this](std::optional<bool>, std::exception_ptr error) {
                if (!isCurrent()) return;
                if (!error) {
                    if (device_.packPrompter)
                        device_.packPrompter->notePackInstalled(
                            OnDeviceLanguageChecks::minimalLanguageTag(*source_),
                            OnDeviceLanguageChecks::minimalLanguageTag(*target_));
                    translate();
                    return;
                }
                if (holds<CancellationError>(error)) return;
                // This translator cannot fetch language data itself: its refusal names the
                // package to install, which says more than "not ready".
                const SystemTranslationError* refusal = nullptr;
                if (holds<SystemTranslationError>(error, &refusal) &&
                    refusal->kind() == SystemTranslationError::Kind::packNotInstalled) {
                    publish(State::failed(refusal->message()));
                    return;
                }
                publish(State::failed(packNotReadyMessage));
            });
    }

    void translate() {
        offInterfaceThread(
            alive(),
            [translator = device_.translator, text = request().text, source = source_,
             target = target_, clock = device_.clock, stop = stopToken()] {
                return raced(translationLimitSeconds, *clock, stop,
                             [translator, text, source, target](std::stop_token s) {
                                 return translator->translate(text, source, target, s);
                             });
            },
            [this](std::optional<std::string> text, std::exception_ptr error) {
                if (!isCurrent()) return;
                if (error && holds<CancellationError>(error)) return;
                if (error) {
                    publish(State::failed(holds<SystemTranslationTimeoutError>(error)
                                              ? timeoutMessage
                                              : translatorFailedMessage));
                    return;
                }
                // An answer without text is a failure, never a finished translation.
                if (unicode::isBlank(*text)) {
                    publish(State::failed(translatorFailedMessage));
                    return;
                }
                publish(State::result(std::move(*text)));
            });
    }

    CompareColumn::OnDevice device_;
    std::optional<std::string> source_;
    std::optional<std::string> target_;
};

} // namespace

CompareCell::CompareCell(TranslationRequest request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {}

CompareCell::~CompareCell() {
    stop_.request_stop();
}

std::unique_ptr<CompareCell> CompareCell::make(const CompareColumn& column,
                                               TranslationRequest request, QObject* parent) {
    return std::visit(
        [&](const auto& kind) -> std::unique_ptr<CompareCell> {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, CompareColumn::Engine>)
                return std::make_unique<EngineCell>(kind.engine, std::move(request), parent);
            else
                return std::make_unique<OnDeviceCell>(kind, std::move(request), parent);
        },
        column.kind);
}

void CompareCell::start() {
    if (started_ || stop_.stop_requested()) return;
    started_ = true;
    run();
}

void CompareCell::stop() {
    if (stop_.stop_requested()) return;
    stop_.request_stop();
    stopped();
    if (started_ && state_.kind == State::Kind::loading) {
        state_ = State::failed(stoppedMessage);
        emit stateChanged();
    }
}

void CompareCell::publish(State state) {
    if (!isCurrent() || state_.kind != State::Kind::loading || state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

} // namespace quillora::app
