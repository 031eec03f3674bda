/*
 * Carries one text from source to shown translation, through a language model or cloud engine or
 * through the on-device translator, and publishes each change as a signal. A run belongs to a task
 * id made of identity, engine and run token; switching the engine or retrying changes that id,
 * which makes the earlier run out of date. Slow work happens elsewhere and comes back through
 * continuations that check the task, and on the device also the id and text, before they publish.
 * A failing engine either shows its error or changes the state to the on-device path, which may in
 * turn change once to the local model. Setters store first and signal afterwards, only on a real
 * change, so the order of setter calls decides what listeners see.
 */
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"

#include "core/Base/MainThread.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationTimeoutError.hpp"
#include "core/Engines/TranslationRun.hpp"
#include "core/Errors/ErrorCast.hpp"
#include "core/Models/ChineseScript.hpp"
#include "core/Models/ProcessingPath.hpp"
#include "core/Models/TranslationSourceDetector.hpp"
#include "core/Routing/RoutingAdvisor.hpp"
#include "core/UI/TranslationResultView/OnDeviceLanguageChecks.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <type_traits>
#include <variant>

namespace quillora::app {
namespace {

// Gives each view model its own number, so two cards with the same engine and run token still have
// different task ids.
std::atomic<std::uint64_t> nextIdentity{1};

const std::string unsupportedMessage =
    "本地系统翻译不支持该语言方向——请换目标语言，或切换到大模型 / 云端引擎";
// Stands in only when the translator's refusal carries no text of its own.
const std::string preparationFailedMessage = "所需语言包尚未安装完成——请安装后重试，或切换引擎";
const std::string timeoutMessage = "本地系统翻译响应超时，请重试或切换引擎";
// Covers both a run without a translator and a translation error that is not a timeout.
const std::string unavailableMessage =
    "本地系统翻译暂不可用：请按提示安装系统语言包，或到设置切换引擎";
// The watchdog's message when its caller gives no reason.
const std::string notStartedMessage = "本地系统翻译未启动，请重试或切换引擎";

// The language data of a direction is missing and the install hint was already shown in
// this run of the program: say once more what to install, without a dialog.
std::string packMissingMessage(const std::optional<std::string>& package) {
    std::string message = "该方向需一次性安装系统语言包";
    // Without a package name the message goes straight on to the closing advice, so it never shows
    // an install command with a gap in it.
    if (package && !package->empty())
        message += " " + *package + "（在终端运行 sudo apt install " + *package + "）";
    return message + "——装好后点「重试」，也可到「模型市场」查看或切换引擎";
}

} // namespace

// One on-device run after its session began: what every continuation needs to check that it
// is still current and to finish.
struct TranslationViewModel::SystemRun {
    TranslationRunTaskPtr task;
    SystemTranslationRun onDevice;
    // The task id when the session began. A later engine switch or retry makes taskID() differ
    // from it, and that marks this run as overtaken.
    std::string taskID;
    // The text this run translates, kept apart from sourceText_ so that a change made during the
    // wait can be noticed.
    std::string text;
    // Built once at the start, so the result is stored under the languages and prompt context
    // version that the run began with.
    TranslationCache::Key key;
    Clock::WallTime startedAt;
};

// MARK: - Threads

template <class Work, class Then>
void TranslationViewModel::offInterfaceThread(Work work, Then then) {
    runOffMainThread(alive_, std::move(work), std::move(then));
}

// The labels and messages below are function-local statics: built on first use and alive until the
// program ends, so the returned references stay valid for callers that keep them.
const std::string& TranslationViewModel::systemTranslatedLabel() {
    static const std::string label = "本地 · 系统翻译";
    return label;
}
const std::string& TranslationViewModel::sameLanguageLabel() {
    static const std::string label = "本地 · 同语种";
    return label;
}
const std::string& TranslationViewModel::scriptConversionLabel() {
    static const std::string label = "本地 · 简繁转换";
    return label;
}
// Shown beside a translation by the local model after the language pack was missing; setStatus()
// removes it again if that model fails too.
const std::string& TranslationViewModel::packFallbackNotice() {
    static const std::string notice = "系统语言包未安装，这条已用本地大模型翻译";
    return notice;
}
const std::string& TranslationViewModel::fallbackFailedMessage() {
    static const std::string message = "翻译失败，请重试";
    return message;
}

TranslationViewModel::TranslationViewModel(std::string sourceText, std::string sourceLanguage,
                                           std::string targetLanguage, Mode mode,
                                           TranslationRunServices services, QObject* parent)
    : QObject(parent), sourceText_(std::move(sourceText)),
      engineLabel_(ProcessingPath::localFast().label()), sourceLanguage_(std::move(sourceLanguage)),
      targetLanguage_(std::move(targetLanguage)), mode_(std::move(mode)),
      services_(std::move(services)), identity_(nextIdentity++) {}

TranslationViewModel::~TranslationViewModel() = default;

std::string TranslationViewModel::taskID() const {
    // With identity 3 and run token 2 the id starts with "3#" and ends with "#2"; the engine id
    // stands between them.
    return std::to_string(identity_) + "#" + currentEngineID_ + "#" + std::to_string(runToken_);
}

bool TranslationViewModel::suggestsProfessional() const {
    return RoutingAdvisor::suggestsProfessional(sourceText_, professionalHintThreshold);
}

// MARK: - Switching, retrying

void TranslationViewModel::setCurrentEngineID(const std::string& engineID) {
    // Setting the same engine again must not signal, since taskIDChanged announces a new identity
    // and the running work would look replaced.
    if (engineID == currentEngineID_) return;
    currentEngineID_ = engineID;
    Q_EMIT currentEngineIDChanged();
    Q_EMIT taskIDChanged();
}

void TranslationViewModel::select(const std::string& engineID) {
    // Choosing the current engine is not a retry and changes nothing. Without resolveMode_ there
    // is no way to get the new engine's mode, so the switch is refused before any state changes.
    // attemptedPackFallback_ is left as it is: only retry() allows another pack fallback.
    if (engineID == currentEngineID_ || !resolveMode_) return;
    setCurrentEngineID(engineID);
    setMode(resolveMode_(engineID));
    setTargetText("");
    setNotice(std::nullopt);
    setFailedAdvice(std::nullopt);
    setStatus(Status::translating());
}

void TranslationViewModel::retranslate(const std::string& text) {
    std::string trimmed = unicode::trimmed(text);
    // Compares after trimming, so adding blanks around an already trimmed text starts no new run,
    // and clearing the editor keeps the old translation.
    if (trimmed.empty() || trimmed == sourceText_) return;
    setSourceText(std::move(trimmed));
    retry();
}

void TranslationViewModel::retry() {
    setFailedAdvice(std::nullopt);
    setNotice(std::nullopt);
    setTargetText("");
    setStatus(Status::translating());
    // A retry may stand in with the local model once more if the language pack is still missing.
    attemptedPackFallback_ = false;
    // Comes last because it emits taskIDChanged: whoever starts a run on that signal finds the old
    // text, notice and failure already cleared.
    setRunToken(runToken_ + 1);
}

// MARK: - Engine runs

TranslationRequest TranslationViewModel::request() const {
    // An action builds its own request from the source text; the language pair is then up to that
    // function.
    if (makeActionRequest_) return makeActionRequest_(sourceText_);
    return TranslationRequest{sourceText_, sourceLanguage_, targetLanguage_, std::nullopt};
}

TranslationCache::Key TranslationViewModel::cacheKey(const std::string& text,
                                                     const std::string& engineID) const {
    // The prompt context version is part of the key, so answers stored under an earlier version
    // are no longer found once it changes.
    return TranslationCache::Key(text, sourceLanguage_, targetLanguage_, engineID,
                                 services_.promptContext->version());
}

void TranslationViewModel::runEngine(const TranslationRunTaskPtr& task) {
    // There is no engine object to run in this mode, so the work is passed to the on-device path.
    if (mode_.isSystemLocal()) {
        fallbackToSystemLocal(std::nullopt);
        return;
    }
    // The empty translator waits for typing.
    if (unicode::isBlank(sourceText_) || task->isCancelled()) return;

    // Held as a shared handle by both lambdas below, so a change of mode_ during the run does not
    // take the engine away from it.
    EnginePtr engine = mode_.engine();
    setStatus(Status::translating());
    setTargetText("");
    // An action named A on an engine named B is labelled "A · B"; a plain translation shows just
    // the engine's name.
    const std::string label =
        actionName_ ? *actionName_ + " · " + engine->displayName() : engine->displayName();
    setEngineLabel(label);

    const TranslationRun run(services_.run(), request(), engine->id(), label, engine->isLocal(),
                             sourceText_);
    // A cached answer finishes here, without background work, and brings the label it was stored
    // with in place of the one set above.
    if (auto hit = run.cached()) {
        setTargetText(hit->text);
        setEngineLabel(hit->engineLabel);
        complete(hit->isLocal);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    TranslationViewModel* self = this;
    // Called while the engine streams, away from the interface thread, so it touches no member
    // itself and only posts the piece. The weak handle covers a view model destroyed before the
    // post arrives, and the task check covers a run cancelled in between.
    const auto publish = [alive, self, task](const std::string& chunk) {
        MainThread::postWhileAlive(alive, [self, task, chunk] {
            if (!task->isCancelled()) self->appendTargetText(chunk);
        });
    };
    offInterfaceThread(
        [run, engine, task, publish] { return run.run(engine, task->token(), publish); },
        [this, task, engine](std::optional<TranslationRun::Outcome> outcome,
                             std::exception_ptr error) {
            // Checked before the error as well: cancelling may itself end the work with an error,
            // and that must not show as a failure or start a fallback.
            if (task->isCancelled()) return;
            if (error) {
                engineFailed(engine, error);
                return;
            }
            // The streamed pieces are on screen already; a one-shot answer arrives whole.
            setTargetText(outcome->text);
            complete(outcome->isLocal);
        });
}

// Decides what follows a failed engine run. Actions always end in a failure; a failed local engine
// moves to the on-device translator without a notice; for a cloud engine CloudFailurePolicy
// chooses between showing its advice and falling back with a notice.
void TranslationViewModel::engineFailed(const EnginePtr& engine, std::exception_ptr error) {
    Log::engine().error("翻译失败（%{public}s）：%{public}s", engine->id(),
                        FriendlyErrors::brief(error));
    if (actionName_) {
        // An action's result is a language model's answer to its prompt; the on-device
        // translator cannot stand in for it (it would show a plain translation as the result).
        auto decision = CloudFailurePolicy::decide(error, engine->displayName());
        // Only a cloud engine's own advice is shown as it is. A local engine, or a cloud error the
        // policy would answer with a fallback, gets the message below with a retry button.
        if (auto* show = std::get_if<CloudFailurePolicy::ShowError>(&decision);
            show && !engine->isLocal()) {
            setFailedAdvice(show->advice);
            setStatus(Status::failed(show->advice.message));
            return;
        }
        const std::string message = "「" + engine->displayName() + "」未能完成「" + *actionName_ +
                                    "」：" + FriendlyErrors::brief(error);
        setFailedAdvice(retryAdvice(message));
        setStatus(Status::failed(message));
        return;
    }
    if (engine->isLocal()) {
        fallbackToSystemLocal(std::nullopt);
        return;
    }
    auto decision = CloudFailurePolicy::decide(error, engine->displayName());
    if (auto* show = std::get_if<CloudFailurePolicy::ShowError>(&decision)) {
        setFailedAdvice(show->advice);
        setStatus(Status::failed(show->advice.message));
        return;
    }
    // The decision has two outcomes and ShowError has returned above, so std::get finds the
    // fallback here.
    fallbackToSystemLocal(std::get<CloudFailurePolicy::FallbackToLocal>(decision).notice);
}

// Changes the state to the on-device engine but does not translate: the text appears once
// runSystemTranslation() is called for the new task id.
void TranslationViewModel::fallbackToSystemLocal(std::optional<std::string> notice) {
    // The on-device translator is the last resort. If it is in use already, falling back to it
    // again would loop, so the run ends as failed.
    if (usesSystemTranslation()) {
        setStatus(Status::failed(fallbackFailedMessage()));
        return;
    }
    // Without a new notice an earlier one stays, as the translating status set below does not
    // remove it.
    if (notice) setNotice(std::move(notice));
    setCurrentEngineID(systemEngineID);
    setTargetText("");
    setStatus(Status::translating());
    setMode(Mode::systemLocal());
}

// The common end of the successful paths. Text and label must be set before the call, because the
// hook receives the members as they are now.
void TranslationViewModel::complete(bool isLocal) {
    setStatus(Status::done());
    // A copy: the hook may replace itself.
    if (FinishedHook hook = onFinished_) hook(targetText_, currentEngineID_, engineLabel_, isLocal);
}

void TranslationViewModel::recordMetric(const std::string& engineID, bool isLocal, bool cacheHit,
                                        bool success, Clock::WallTime startedAt,
                                        std::optional<Clock::WallTime> firstOutputAt) {
    TranslationMetrics* metrics = services_.metrics;
    if (!metrics) return;
    // Counts characters as a reader sees them: a letter with a combining accent is one, although
    // it takes several bytes.
    const auto length = static_cast<std::int64_t>(unicode::graphemeCount(sourceText_));
    // A record counts in memory; the defaults save it later, off this thread.
    metrics->record(engineID, isLocal, cacheHit, success, length, startedAt, firstOutputAt);
}

// MARK: - On-device runs

void TranslationViewModel::runSystemTranslation(const TranslationRunTaskPtr& task,
                                                std::shared_ptr<SystemTranslator> session) {
    const std::string id = taskID();
    const std::string text = sourceText_;
    if (unicode::isBlank(text) || task->isCancelled() || !usesSystemTranslation()) return;

    // Noted before any wait, so failSystemTranslationIfStillWaiting() sees that this session has
    // begun and leaves the outcome to it.
    systemSessionBeganTaskID_ = id;
    setStatus(Status::translating());
    setTargetText("");
    setFailedAdvice(std::nullopt);

    const TranslationCache::Key key = cacheKey(text, systemEngineID);
    const Clock::WallTime startedAt = services_.clock->now();

    // The short cuts answer without the translator, before any wait.
    if (auto hit = services_.cache->entry(key)) {
        setTargetText(hit->text);
        setEngineLabel(hit->engineLabel);
        // The three flags are local, cache hit and success; the answer is there at once, so now is
        // also the time of the first output.
        recordMetric(systemEngineID, true, true, true, startedAt, services_.clock->now());
        complete(true);
        return;
    }
    // The source itself becomes the result, with a label that says why nothing was translated.
    if (OnDeviceLanguageChecks::shouldReturnSourceWithoutTranslation(text, sourceLanguage_,
                                                                     targetLanguage_)) {
        finishSystemShortCut(key, startedAt, text, sameLanguageLabel());
        return;
    }
    // Both steps may decline: without a detected language, or without a conversion for that pair,
    // the run goes on to the translator.
    if (auto detected =
            TranslationSourceDetector::sourceLanguageCode(text, sourceLanguage_, targetLanguage_)) {
        if (auto converted = ChineseScript::convertedText(text, *detected, targetLanguage_)) {
            finishSystemShortCut(key, startedAt, std::move(*converted), scriptConversionLabel());
            return;
        }
    }

    // The task's stop reaches the translator: a card closed or replaced meanwhile frees it now.
    auto run = std::make_shared<SystemRun>(SystemRun{
        task,
        SystemTranslationRun({std::move(session), services_.packPrompter, services_.clock},
                             OnDeviceLanguageChecks::translatorSourceLanguage(text, sourceLanguage_,
                                                                              targetLanguage_),
                             OnDeviceLanguageChecks::translatorTargetLanguage(targetLanguage_),
                             task->token(), alive_),
        id, text, key, startedAt});
    // Checked only now, so that cached, same-language and converted texts still work on a machine
    // without a translator.
    if (!run->onDevice.hasTranslator()) {
        failSystem(*run, unavailableMessage);
        return;
    }
    // A user's retry always shows the install hint again.
    run->onDevice.checkLanguageData(
        runToken_ > 0,
        [this, run](SystemTranslationRun::LanguageData data) { languageDataChecked(run, data); },
        [] { Log::engine().info("系统语言包未安装，提示安装"); });
}

// Ends a run that needed no translator. The result is cached with its label, so the same text is
// answered from the cache next time; the metric still says no cache hit, because this time it was
// worked out.
void TranslationViewModel::finishSystemShortCut(const TranslationCache::Key& key,
                                                Clock::WallTime startedAt, std::string text,
                                                const std::string& label) {
    setTargetText(std::move(text));
    setEngineLabel(label);
    services_.cache->store({targetText_, engineLabel_, true}, key);
    recordMetric(systemEngineID, true, false, true, startedAt, services_.clock->now());
    complete(true);
}

void TranslationViewModel::languageDataChecked(const std::shared_ptr<SystemRun>& run,
                                               const SystemTranslationRun::LanguageData& data) {
    using Kind = SystemTranslationRun::LanguageData::Kind;
    switch (data.kind) {
    case Kind::ready:
        // No check for an overtaken run is needed before starting: translateOnDevice() checks when
        // the answer arrives.
        translateOnDevice(run);
        return;
    case Kind::unsupported:
        Log::engine().error("系统翻译语言对不支持，快速失败");
        failSystem(*run, unsupportedMessage);
        return;
    case Kind::missing:
    case Kind::notPrepared:
        // Must come before the fallback, which changes engine and mode: an overtaken run would
        // otherwise switch the engine under the newer one.
        if (!isCurrentRun(run->task, run->taskID, run->text)) return;
        // When the local model takes over, this run ends without a failure record, since the card
        // goes on translating.
        if (fallbackForMissingLanguagePack()) return;
        if (data.kind == Kind::missing)
            failSystem(*run, packMissingMessage(data.package));
        else
            // The translator's own refusal names the package and the command to install it.
            failSystem(*run, data.refusal().value_or(preparationFailedMessage));
        return;
    }
}

void TranslationViewModel::translateOnDevice(const std::shared_ptr<SystemRun>& run) {
    run->onDevice.translate(run->text, [this, run](std::optional<std::string> translated,
                                                   std::exception_ptr error) {
        if (translated) {
            // Checked before anything is stored, so an overtaken run leaves no text, no cache
            // entry and no success record.
            if (!isCurrentRun(run->task, run->taskID, run->text)) return;
            setTargetText(std::move(*translated));
            setEngineLabel(systemTranslatedLabel());
            services_.cache->store({targetText_, engineLabel_, true}, run->key);
            recordMetric(systemEngineID, true, false, true, run->startedAt, services_.clock->now());
            complete(true);
            return;
        }
        // Recorded before the check below, so a failure counts even if the card has moved on;
        // nullopt because no output ever came.
        recordMetric(systemEngineID, true, false, false, run->startedAt, std::nullopt);
        Log::engine().error("系统翻译失败：%{public}s", FriendlyErrors::message(error));
        if (!isCurrentRun(run->task, run->taskID, run->text)) return;
        // Both choices are strings that live as long as the program, so the reference needs no
        // copy.
        const std::string& message =
            errorAs<SystemTranslationTimeoutError>(error) ? timeoutMessage : unavailableMessage;
        setFailedAdvice(retryAdvice(message));
        setStatus(Status::failed(message));
    });
}

// Counts the failure in any case but shows it only for the current run. The advice is set before
// the status, so a listener to statusChanged finds the retry button's data ready.
void TranslationViewModel::failSystem(const SystemRun& run, const std::string& message) {
    recordMetric(systemEngineID, true, false, false, run.startedAt, std::nullopt);
    if (!isCurrentRun(run.task, run.taskID, run.text)) return;
    setFailedAdvice(retryAdvice(message));
    setStatus(Status::failed(message));
}

// The watchdog's end: turns a wait into a failure when no on-device session ever began for this
// id. It records no metric, as there is no start time to measure from.
void TranslationViewModel::failSystemTranslationIfStillWaiting(
    const TranslationRunTaskPtr& task, const std::string& id, const std::string& text,
    const std::optional<std::string>& reason) {
    // A session that began reports its own result or error, however long it takes, so the watchdog
    // stays out of it.
    if (task->isCancelled() || systemSessionBeganTaskID_ == id) return;
    // Each condition protects something already on the card: a newer run, a finished or failed
    // status, or text that has arrived.
    if (!isCurrentRun(task, id, text) || status_ != Status::translating() || !targetText_.empty())
        return;
    const std::string& message = reason ? *reason : notStartedMessage;
    setFailedAdvice(retryAdvice(message));
    setStatus(Status::failed(message));
}

bool TranslationViewModel::isCurrentRun(const TranslationRunTaskPtr& task, const std::string& id,
                                        const std::string& text) const {
    // The id catches an engine switch or a retry; the text comparison catches a source change that
    // has not yet led to a new run token, as inside retranslate() between its two calls.
    return !task->isCancelled() && taskID() == id && sourceText_ == text && usesSystemTranslation();
}

// Lets the local model stand in when the language pack is missing, and returns whether it did; on
// false nothing has changed and the caller must report the failure.
bool TranslationViewModel::fallbackForMissingLanguagePack() {
    if (!usesSystemTranslation() || attemptedPackFallback_ ||
        currentEngineID_ == localModelEngineID || !resolveMode_)
        return false;
    // The local model counts only if it is among the engines offered now, so the card never
    // switches to one the user could not choose.
    bool offered = false;
    for (const auto& option : engineOptions())
        offered = offered || option.id == localModelEngineID;
    if (!offered) return false;

    // Stops the two engines from passing the text back and forth. If the local model fails,
    // engineFailed() returns to the on-device translator; its pack is still missing, but this flag
    // now makes the function decline, and the run ends with the install message.
    attemptedPackFallback_ = true;
    setCurrentEngineID(localModelEngineID);
    setMode(resolveMode_(localModelEngineID));
    setTargetText("");
    setStatus(Status::translating());
    setNotice(packFallbackNotice());
    return true;
}

FriendlyErrorAdvice TranslationViewModel::retryAdvice(const std::string& message) {
    return FriendlyErrorAdvice{message, FriendlyErrorAdvice::Action::retry, "重试"};
}

// MARK: - Publishing

void TranslationViewModel::setSourceText(std::string text) {
    // The setters below share this pattern: an equal value returns without a signal, and the
    // member is stored before the signal, so a slot that reads it back gets the new value.
    if (text == sourceText_) return;
    sourceText_ = std::move(text);
    Q_EMIT sourceTextChanged();
}

void TranslationViewModel::setTargetText(std::string text) {
    // When a stream has already delivered exactly the final text, the closing call from
    // runEngine() ends here and causes no second refresh.
    if (text == targetText_) return;
    targetText_ = std::move(text);
    Q_EMIT targetTextChanged();
}

void TranslationViewModel::appendTargetText(const std::string& chunk) {
    // An empty piece would signal a change that did not happen.
    if (chunk.empty()) return;
    targetText_ += chunk;
    Q_EMIT targetTextChanged();
}

void TranslationViewModel::setStatus(Status status) {
    if (status == status_) return;
    // A notice says which engine stood in and translated; beside a failure nothing did.
    if (status.kind == Status::Kind::failed) setNotice(std::nullopt);
    status_ = std::move(status);
    Q_EMIT statusChanged();
}

void TranslationViewModel::setEngineLabel(std::string label) {
    if (label == engineLabel_) return;
    engineLabel_ = std::move(label);
    Q_EMIT engineLabelChanged();
}

void TranslationViewModel::setMode(Mode mode) {
    // Modes are compared by their engine alone, so a new mode around the same engine object is not
    // taken over.
    if (mode.engine() == mode_.engine()) return;
    mode_ = std::move(mode);
    Q_EMIT modeChanged();
}

void TranslationViewModel::setNotice(std::optional<std::string> notice) {
    if (notice == notice_) return;
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
}

void TranslationViewModel::setFailedAdvice(std::optional<FriendlyErrorAdvice> advice) {
    if (advice == failedAdvice_) return;
    failedAdvice_ = std::move(advice);
    Q_EMIT failedAdviceChanged();
}

void TranslationViewModel::setRunToken(std::int64_t token) {
    if (token == runToken_) return;
    runToken_ = token;
    Q_EMIT runTokenChanged();
    // The token is part of the task id, so both signals belong together; the token's own goes
    // first.
    Q_EMIT taskIDChanged();
}

void TranslationViewModel::setDictionaryText(std::optional<std::string> text) {
    // The dictionary setters signal only their own value and leave the task id alone, so a look-up
    // that finishes does not make the running translation out of date.
    if (text == dictionaryText_) return;
    dictionaryText_ = std::move(text);
    Q_EMIT dictionaryTextChanged();
}

void TranslationViewModel::setDictionaryPending(bool pending) {
    if (pending == dictionaryPending_) return;
    dictionaryPending_ = pending;
    Q_EMIT dictionaryPendingChanged();
}

void TranslationViewModel::setDictionarySource(std::string source) {
    if (source == dictionarySource_) return;
    dictionarySource_ = std::move(source);
    Q_EMIT dictionarySourceChanged();
}

void TranslationViewModel::setDictionaryNeedsSetup(bool needsSetup) {
    if (needsSetup == dictionaryNeedsSetup_) return;
    dictionaryNeedsSetup_ = needsSetup;
    Q_EMIT dictionaryNeedsSetupChanged();
}

} // namespace quillora::app
