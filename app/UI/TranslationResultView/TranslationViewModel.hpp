#pragma once

#include "core/Engines/EngineIDs.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRun.hpp"
#include "core/Logging/Log.hpp"

#include "app/UI/TranslationResultView/TranslationRunServices.hpp"
#include "app/UI/TranslationResultView/TranslationRunTask.hpp"
#include "core/Base/Clock.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Models/TranslationRequest.hpp"

#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora::app {

// One source text run through one engine, with every step published to the views that show
// it: the floating result card, each engine slot of the main window, an AI action's result.
// The text and the language pair are fixed; switching the engine, retrying or replacing the
// text start a new run of the same object.
//
// The object owns no run. A view drives it with an EngineDrivenRun, which starts runEngine()
// or the on-device run for each task identity (taskID()) and cancels the old run when the
// identity changes; a cancelled run publishes nothing. The shell builds the object and fills
// its hooks; nothing here builds an engine.
//
// Interface thread only. Every published member has a change signal, emitted only when the
// value really changed; engine work runs on background threads and its results come back by
// queued calls.
class TranslationViewModel final : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { failed, translating, done };
        Kind kind = Kind::translating;
        // The message shown as the error; empty unless failed.
        std::string message;

        static Status failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static Status translating() { return {Kind::translating, {}}; }
        static Status done() { return {Kind::done, {}}; }
        bool isFailed() const { return kind == Kind::failed; }
        bool operator==(const Status&) const = default;
    };

    // How the current engine is run: an engine, or the machine's on-device translator.
    class Mode {
    public:
        // A null engine means the on-device translator.
        static Mode withEngine(EnginePtr engine) { return Mode(std::move(engine)); }
        static Mode systemLocal() { return Mode(nullptr); }
        bool isSystemLocal() const { return !engine_; }
        // Null for systemLocal.
        const EnginePtr& engine() const { return engine_; }

    private:
        explicit Mode(EnginePtr engine) : engine_(std::move(engine)) {}
        EnginePtr engine_;
    };

    // An engine offered in the engine menus, identified by `id`.
    struct EngineOption {
        std::string id;
        std::string title;
        bool operator==(const EngineOption&) const = default;
    };

    // Hooks the creator fills in. All are called on the interface thread and must return
    // without waiting.
    using ResolveMode = std::function<Mode(const std::string& engineID)>;
    using FinishedHook =
        std::function<void(const std::string& translatedText, const std::string& engineID,
                           const std::string& engineLabel, bool isLocal)>;
    using ActionRequestBuilder = std::function<TranslationRequest(const std::string& sourceText)>;
    // Blocking: the dictionary entry of a term, or nothing; run off the interface thread.
    using DictionaryLookup =
        std::function<std::optional<std::string>(const std::string& term, std::stop_token stop)>;

    // Identifiers and texts of the runs.
    static constexpr const char* systemEngineID = EngineIDs::localFast;
    static constexpr const char* localModelEngineID = EngineIDs::localLLM;
    static constexpr int professionalHintThreshold = 280;
    // How long an on-device run waits for its session, in seconds; the translator's own time
    // limits are SystemTranslationRun's.
    static constexpr std::uint64_t sessionStartLimitSeconds = 13;

    static const std::string& systemTranslatedLabel(); // "本地 · 系统翻译"
    static const std::string& sameLanguageLabel();     // "本地 · 同语种"
    static const std::string& scriptConversionLabel(); // "本地 · 简繁转换"
    static const std::string& packFallbackNotice();    // the notice of the local-model fallback
    static const std::string& fallbackFailedMessage(); // "翻译失败，请重试"

    // Starts no run. `services` must outlive the object.
    TranslationViewModel(std::string sourceText, std::string sourceLanguage,
                         std::string targetLanguage, Mode mode, TranslationRunServices services,
                         QObject* parent = nullptr);
    ~TranslationViewModel() override;

    // Published state.
    const std::string& sourceText() const { return sourceText_; }
    const std::string& targetText() const { return targetText_; }
    const Status& status() const { return status_; }
    const std::string& engineLabel() const { return engineLabel_; }
    const std::string& sourceLanguage() const { return sourceLanguage_; }
    const std::string& targetLanguage() const { return targetLanguage_; }
    const Mode& mode() const { return mode_; }
    const std::string& currentEngineID() const { return currentEngineID_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<FriendlyErrorAdvice>& failedAdvice() const { return failedAdvice_; }
    std::int64_t runToken() const { return runToken_; }
    const std::optional<std::string>& systemSessionBeganTaskID() const {
        return systemSessionBeganTaskID_;
    }
    const std::optional<std::string>& dictionaryText() const { return dictionaryText_; }
    bool dictionaryPending() const { return dictionaryPending_; }
    const std::string& dictionarySource() const { return dictionarySource_; }
    bool dictionaryNeedsSetup() const { return dictionaryNeedsSetup_; }

    // The identity of the current run: "<object number>#<engine id>#<run token>". Changes with
    // the engine identifier and the token, never with the text.
    std::string taskID() const;
    bool usesSystemTranslation() const { return mode_.isSystemLocal(); }
    const TranslationRunServices& services() const { return services_; }
    // Whether the result views show the hint that a cloud engine suits this text.
    bool suggestsProfessional() const;

    // Set by the creator after construction.
    // The engine that `mode` runs ("local.fast" stays for the on-device mode).
    void setCurrentEngineID(const std::string& engineID);
    // The engines the user can switch to: the list its creator handed over.
    const std::vector<EngineOption>& engineOptions() const { return engineOptions_; }
    void setEngineOptions(std::vector<EngineOption> options) {
        engineOptions_ = std::move(options);
    }
    void setResolveMode(ResolveMode hook) { resolveMode_ = std::move(hook); }
    bool hasResolveMode() const { return static_cast<bool>(resolveMode_); }
    const std::function<void()>& onSwitchToPro() const { return onSwitchToPro_; }
    void setOnSwitchToPro(std::function<void()> hook) { onSwitchToPro_ = std::move(hook); }
    const std::optional<std::string>& actionName() const { return actionName_; }
    // The empty translator: an idle, editable card rather than a running translation.
    void showIdle() { setStatus(Status::done()); }
    void setActionName(std::optional<std::string> name) { actionName_ = std::move(name); }
    void setMakeActionRequest(ActionRequestBuilder hook) { makeActionRequest_ = std::move(hook); }
    void setOnFinished(FinishedHook hook) { onFinished_ = std::move(hook); }
    const DictionaryLookup& dictionaryLookup() const { return dictionaryLookup_; }
    void setDictionaryLookup(DictionaryLookup hook) { dictionaryLookup_ = std::move(hook); }

    // The dictionary line under word-like input, written by the dictionary look-up.
    void setDictionaryText(std::optional<std::string> text);
    void setDictionaryPending(bool pending);
    void setDictionarySource(std::string source);
    void setDictionaryNeedsSetup(bool needsSetup);

    // Switches the engine. Nothing happens for the current identifier or without resolveMode.
    void select(const std::string& engineID);
    // Replaces the text (trimmed) and retries; nothing for a blank or unchanged text.
    void retranslate(const std::string& text);
    // Clears the outcome and raises the run token, which starts a new run.
    void retry();

    // One run of the engine that `mode` holds; only the view's EngineDrivenRun calls it.
    // Returns at once; the engine works on a background thread.
    void runEngine(const TranslationRunTaskPtr& task);
    // Moves the current run to the on-device translator, showing `notice` when given. While
    // already on-device it ends the run as failed instead, so fallbacks never loop.
    void fallbackToSystemLocal(std::optional<std::string> notice);

    // The on-device run with the translator the view handed over (a session).
    void runSystemTranslation(const TranslationRunTaskPtr& task,
                              std::shared_ptr<SystemTranslator> session);
    // The session watchdog's verdict, once its time ran out: fails a run of `taskID` whose
    // session never began and that shows neither text nor a failure. `reason` replaces the
    // sentence of a session that did not begin in time.
    void failSystemTranslationIfStillWaiting(const TranslationRunTaskPtr& task,
                                             const std::string& taskID,
                                             const std::string& sourceText,
                                             const std::optional<std::string>& reason = {});

signals:
    void sourceTextChanged();
    void targetTextChanged();
    void statusChanged();
    void engineLabelChanged();
    void modeChanged();
    void currentEngineIDChanged();
    void noticeChanged();
    void failedAdviceChanged();
    void runTokenChanged();
    // After the engine identifier or the run token changed: the view restarts its run.
    void taskIDChanged();
    void dictionaryTextChanged();
    void dictionaryPendingChanged();
    void dictionarySourceChanged();
    void dictionaryNeedsSetupChanged();

private:
    TranslationRequest request() const;
    TranslationCache::Key cacheKey(const std::string& text, const std::string& engineID) const;

    // Engine runs: the shared translation path off the interface thread, its pieces and its
    // outcome published here.
    void engineFailed(const EnginePtr& engine, std::exception_ptr error);
    void complete(bool isLocal);
    void recordMetric(const std::string& engineID, bool isLocal, bool cacheHit, bool success,
                      Clock::WallTime startedAt, std::optional<Clock::WallTime> firstOutputAt);

    // The on-device run, after its short cuts.
    struct SystemRun;
    void finishSystemShortCut(const TranslationCache::Key& key, Clock::WallTime startedAt,
                              std::string text, const std::string& label);
    void languageDataChecked(const std::shared_ptr<SystemRun>& run,
                             const SystemTranslationRun::LanguageData& data);
    void translateOnDevice(const std::shared_ptr<SystemRun>& run);
    void failSystem(const SystemRun& run, const std::string& message);
    bool isCurrentRun(const TranslationRunTaskPtr& task, const std::string& taskID,
                      const std::string& sourceText) const;
    bool fallbackForMissingLanguagePack();
    static FriendlyErrorAdvice retryAdvice(const std::string& message);

    // Runs `work` on a background thread and `then` with its outcome on the interface thread,
    // unless this object is gone by then.
    template <class Work, class Then> void offInterfaceThread(Work work, Then then);

    // Publishing setters: assign and signal only on a change.
    void setSourceText(std::string text);
    void setTargetText(std::string text);
    void appendTargetText(const std::string& chunk);
    void setStatus(Status status);
    void setEngineLabel(std::string label);
    void setMode(Mode mode);
    void setNotice(std::optional<std::string> notice);
    void setFailedAdvice(std::optional<FriendlyErrorAdvice> advice);
    void setRunToken(std::int64_t token);

    std::string sourceText_;
    std::string targetText_;
    Status status_ = Status::translating();
    std::string engineLabel_;
    const std::string sourceLanguage_;
    const std::string targetLanguage_;
    Mode mode_;
    std::string currentEngineID_ = systemEngineID;
    std::optional<std::string> notice_;
    std::optional<FriendlyErrorAdvice> failedAdvice_;
    std::int64_t runToken_ = 0;
    std::optional<std::string> systemSessionBeganTaskID_;
    bool attemptedPackFallback_ = false;
    std::vector<EngineOption> engineOptions_;
    ResolveMode resolveMode_;
    std::function<void()> onSwitchToPro_;
    std::optional<std::string> actionName_;
    ActionRequestBuilder makeActionRequest_;
    std::optional<std::string> dictionaryText_;
    bool dictionaryPending_ = false;
    DictionaryLookup dictionaryLookup_;
    std::string dictionarySource_ = "剑桥词典";
    bool dictionaryNeedsSetup_ = false;
    FinishedHook onFinished_;

    TranslationRunServices services_;
    const std::uint64_t identity_;
    // Read on the interface thread by queued continuations: expired once the object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
