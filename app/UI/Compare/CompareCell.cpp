// Threads: every cell's blocking work (an engine call; the on-device translator's work, which
// SystemTranslationRun does) runs on a thread of its own (BackgroundThreads), and its outcome
// reaches the cell only as a task posted to the interface thread through
// MainThread::postWhileAlive. No lock is held anywhere here, and no thread ever waits for
// another one of these threads or for the interface thread, so nothing can deadlock. Nothing
// waits for a wake-up either: each request has a stop of its own, requested when the card
// leaves the view, when the window stops it, and when the cell goes; the engines and the
// translator end early on it, and whatever a request posts after that is dropped by
// publish(), which checks that request's own stop, or, once the cell is gone, by its expired
// alive token. So an answer of a request that was cancelled can never overwrite the answer of
// a later one. Each thread owns copies of what it uses (the engine, the translator, the
// request), so a cell may go while its work still runs.

#include "app/UI/Compare/CompareCell.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRun.hpp"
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

template <class E> bool holds(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E&) {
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
    const bool started = BackgroundThreads::start([work = std::move(work), deliver]() mutable {
        std::optional<Result> value;
        std::exception_ptr error;
        try {
            value = work();
        } catch (...) {
            error = std::current_exception();
        }
        deliver(std::move(value), error);
    });
    if (!started) deliver(std::nullopt, BackgroundThreads::startFailure());
}

// Any engine: the local model, the online dictionary or a cloud service. The one translation path
// without its cache, its merging and its metric: the engine's own one-shot call, with the rule
// that an empty answer is a failure.
class EngineCell final : public CompareCell {
public:
    EngineCell(EnginePtr engine, TranslationRequest request, QObject* parent)
        : CompareCell(std::move(request), parent), engine_(std::move(engine)) {}

private:
    void run(std::stop_token stop) override {
        if (!engine_) {
            publish(stop, State::failed(FriendlyErrors::unknownMessage));
            return;
        }
        const TranslationRun translation(
            TranslationRun::Services{nullptr, nullptr, nullptr, nullptr, &Clock::system()},
            request(), engine_->id(), engine_->displayName(), engine_->isLocal());
        // One call answering the whole text: the card shows its spinner until then.
        offInterfaceThread(
            alive(),
            [translation, engine = engine_, stop] {
                return translation.run(engine, stop, {}, TranslationRun::OneShot::ownCall).text;
            },
            [this, stop](std::optional<std::string> text, std::exception_ptr error) {
                if (error) {
                    publish(stop, State::failed(FriendlyErrors::brief(error)));
                    return;
                }
                publish(stop, State::result(std::move(*text)));
            });
    }

    EnginePtr engine_;
};

// The machine's on-device translator, with the Simplified/Traditional short cut, then the
// one on-device run: the check that the direction's language data is there, one preparation
// per direction and run of the program when it is not (a card never asks on the user's
// behalf), and the translator's time limits.
class OnDeviceCell final : public CompareCell {
public:
    OnDeviceCell(CompareColumn::OnDevice device, TranslationRequest request, QObject* parent)
        : CompareCell(std::move(request), parent), device_(std::move(device)) {}

private:
    void run(std::stop_token stop) override {
        const TranslationRequest& r = request();
        const std::optional<std::string> detected = TranslationSourceDetector::sourceLanguageCode(
            r.text, r.sourceLanguage, r.targetLanguage);
        if (detected) {
            if (auto converted =
                    ChineseScript::convertedText(r.text, *detected, r.targetLanguage)) {
                publish(stop, State::result(std::move(*converted),
                                            std::string(scriptConversionFootnote)));
                return;
            }
        }
        if (!device_.translator) {
            publish(stop, State::failed(translatorFailedMessage));
            return;
        }
        std::optional<std::string> source;
        if (detected && *detected != "auto") source = *detected;
        const SystemTranslationRun onDevice(
            {device_.translator, device_.packPrompter, device_.clock}, std::move(source),
            OnDeviceLanguageChecks::translatorTargetLanguage(r.targetLanguage), stop, alive());
        onDevice.checkLanguageData(
            false, [this, stop, onDevice](SystemTranslationRun::LanguageData data) {
                using Kind = SystemTranslationRun::LanguageData::Kind;
                switch (data.kind) {
                case Kind::ready:
                    translate(stop, onDevice);
                    return;
                case Kind::unsupported:
                    publish(stop, State::failed(unsupportedMessage));
                    return;
                case Kind::missing:
                    // Later cards of a direction already tried say it at once.
                    publish(stop, State::failed(packMissingMessage));
                    return;
                case Kind::notPrepared:
                    // This translator cannot fetch language data itself: its refusal names the
                    // package to install, which says more than "not ready".
                    publish(stop, State::failed(data.refusal().value_or(packNotReadyMessage)));
                    return;
                }
            });
    }

    void translate(std::stop_token stop, const SystemTranslationRun& onDevice) {
        onDevice.translate(request().text, [this, stop](std::optional<std::string> text,
                                                        std::exception_ptr error) {
            if (text) {
                publish(stop, State::result(std::move(*text)));
                return;
            }
            publish(stop, State::failed(holds<SystemTranslationTimeoutError>(error)
                                            ? timeoutMessage
                                            : translatorFailedMessage));
        });
    }

    CompareColumn::OnDevice device_;
};

} // namespace

CompareCell::CompareCell(TranslationRequest request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {}

CompareCell::~CompareCell() {
    current_.request_stop();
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
    if (running_ || stopped_) return;
    running_ = true;
    ++runs_;
    current_ = std::stop_source();
    run(current_.get_token());
}

void CompareCell::cancel() {
    current_.request_stop();
    running_ = false;
}

void CompareCell::stop() {
    if (stopped_) return;
    stopped_ = true;
    cancel();
    if (runs_ > 0 && state_.kind == State::Kind::loading) {
        state_ = State::failed(stoppedMessage);
        emit stateChanged();
    }
}

void CompareCell::publish(const std::stop_token& stop, State state) {
    if (stop.stop_requested()) return;
    running_ = false;
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

} // namespace quillora::app
