#pragma once

#include "app/UI/TranslationResultView/TranslationViewModel.hpp"
#include "core/Base/Clock.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRun.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Engines/TranslationRun.hpp"
#include "core/Reader/BilingualExport.hpp"
#include "core/Reader/DocumentImporter.hpp"
#include "core/Reader/ReaderLayout.hpp"
#include "core/Reader/ReaderSegment.hpp"
#include "core/Reader/SegmentedTranslation.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <QObject>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

namespace quillora::app {

// The state of the reader window: the document as rows of source and translation, what is
// loading, the engine, language, layout and font size, and the one-line banner. The window
// only binds to it: it reads the published members, listens to their change signals and
// calls the operations; nothing here draws.
//
// A document arrives as text (which may turn out to be a lone web address), a web page or a
// file; pages and files load on background threads, and a newer load, a reset or pasted text
// supersedes an older one, whose result is then never applied (each load has its generation,
// and cancelling it ends the transfer). Rows are translated by an engine through the
// segmented run (bounded workers, the shared cache, streamed pieces) or, when the engine
// resolves to the machine's on-device translator, one row after another through it, with
// language-data checks, time limits and a start watchdog. Each run has its own generation
// too: a run that was cancelled or replaced changes nothing any more, however late its work
// comes back.
//
// Text or an address handed in by another program (the "quillora:" scheme, the bus) is only a
// proposal: it fills the input and waits for the user; a page proposed so is fetched, once the
// user starts it, only from the public internet (never this machine or the local network).
//
// Interface thread only. Every published member has a change signal, emitted only when the
// value changed; a single row's change is announced by rowChanged(index).
class ReaderViewModel final : public QObject {
    Q_OBJECT
public:
    enum class Phase { empty, fetching, reading };

    struct RowState {
        enum class Kind { pending, translating, done, failed, skipped };
        Kind kind = Kind::pending;
        // For done.
        bool cacheHit = false;
        // For failed.
        std::string message;
        bool canRetry = false;

        static RowState pending() { return {}; }
        static RowState translating() { return {Kind::translating, false, {}, false}; }
        static RowState done(bool cacheHit) { return {Kind::done, cacheHit, {}, false}; }
        static RowState failed(std::string message, bool canRetry) {
            return {Kind::failed, false, std::move(message), canRetry};
        }
        static RowState skipped() { return {Kind::skipped, false, {}, false}; }
        bool operator==(const RowState&) const = default;
    };

    struct Row {
        ReaderSegment segment;
        std::string translation;
        RowState state;

        std::int64_t id() const { return segment.id; }
        bool isFailed() const { return state.kind == RowState::Kind::failed; }
        // The translation of a done row, when it is not empty (what exports write).
        std::optional<std::string> completedTranslation() const;
        bool operator==(const Row&) const = default;
    };

    struct Banner {
        std::string message;
        // The banner offers a button that opens the settings.
        bool showsSettings = false;
        bool operator==(const Banner&) const = default;
    };

    // How an engine identifier is translated now: with an engine, or (a null engine) with the
    // on-device translator, optionally telling the user why.
    struct EngineResolution {
        EnginePtr engine;
        std::optional<std::string> notice;

        static EngineResolution onDevice(std::optional<std::string> notice = std::nullopt) {
            return {nullptr, std::move(notice)};
        }
        static EngineResolution withEngine(EnginePtr engine) { return {std::move(engine), {}}; }
        bool isOnDevice() const { return !engine; }
    };

    using EngineOption = TranslationViewModel::EngineOption;
    // Interface thread; must return without waiting.
    using ResolveEngine = std::function<EngineResolution(const std::string& engineID)>;
    // Blocking; called off the interface thread. The page's HTML, or the fetcher's errors.
    using FetchHTML = std::function<std::string(const std::string& url,
                                                WebPageFetcher::Origin origin, std::stop_token)>;
    // Blocking; called off the interface thread. Throws DocumentImportError.
    using ImportDocument = std::function<DocumentImporter::ImportedDocument(
        const std::filesystem::path& file, std::stop_token)>;
    // Hands the on-device translator to `deliver`, now or later, or never (the watchdog then
    // fails the run). The default hands over Services::systemTranslator on the next turn.
    using SessionProvider =
        std::function<void(std::function<void(std::shared_ptr<SystemTranslator>)> deliver)>;

    // Borrowed objects must outlive the view model; the translator is shared with work that
    // may outlive a run.
    struct Services {
        // The cache, metrics, prompt context and clock of every run (the merger is not used).
        TranslationRun::Services run;
        // Main thread only, like the view model.
        SystemLanguagePackPrompter* packPrompter = nullptr;
        // Absent when the machine has none: on-device runs then fail their rows.
        std::shared_ptr<SystemTranslator> systemTranslator;
    };

    static constexpr const char* defaultExportName = "对照翻译";
    static constexpr const char* systemEngineTitle = "本地极速";
    // Time limits of the on-device path, in seconds of the services' clock.
    // (The translator's own limits are SystemTranslationRun's.)
    static constexpr std::uint64_t watchdogSeconds = 15;
    // Characters of the document that source detection reads.
    static constexpr std::size_t detectionSampleLength = 400;
    static constexpr int cloudWorkers = 3;

    // Starts nothing. `settings` must outlive the view model.
    ReaderViewModel(AppSettings& settings, ResolveEngine resolveEngine, FetchHTML fetchHTML,
                    ImportDocument importDocument, Services services, QObject* parent = nullptr);
    ~ReaderViewModel() override;

    // Published state.
    Phase phase() const { return phase_; }
    const std::vector<Row>& rows() const { return rows_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& sourceURL() const { return sourceURL_; }
    const DocumentSource& documentSource() const { return documentSource_; }
    const std::string& busyMessage() const { return busyMessage_; }
    const std::string& suggestedExportName() const { return suggestedExportName_; }
    const std::string& engineID() const { return engineID_; }
    const std::string& targetLanguage() const { return targetLanguage_; }
    const std::optional<Banner>& banner() const { return banner_; }
    ReaderLayout layout() const { return layout_; }
    double fontSize() const { return fontSize_; }
    std::int64_t onDeviceRunToken() const { return onDeviceRunToken_; }
    bool usesOnDevice() const { return usesOnDevice_; }
    const std::vector<std::int64_t>& pendingOnDeviceIDs() const { return pendingOnDeviceIDs_; }
    bool isRunning() const { return isRunning_; }
    const std::string& activeEngineLabel() const { return activeEngineLabel_; }
    const std::vector<EngineOption>& engineOptions() const { return engineOptions_; }
    bool privacyModeActive() const { return privacyModeActive_; }
    // The text of the input view.
    const std::string& input() const { return input_; }

    // Set by the shell after construction.
    void setEngineOptionsProvider(std::function<std::vector<EngineOption>()> provider) {
        engineOptionsProvider_ = std::move(provider);
    }
    void setOpenSettings(std::function<void()> open) { openSettings_ = std::move(open); }
    void setSessionProvider(SessionProvider provider) { sessionProvider_ = std::move(provider); }
    // Re-reads the engine list and the privacy switch.
    void refreshEngineOptions();
    // The banner's settings button.
    void openSettings() const;
    // The banner's close button clears it; the window may also tell the user something.
    void setBanner(std::optional<Banner> banner);

    // Input. The user types into the input view; another program proposes.
    void setInput(std::string text);
    // Fills the input with text or an address from another program, starting nothing.
    void propose(std::string text);
    // The input view's start button: loads the input as text or as its lone address. An
    // address still as another program proposed it is fetched as an outside load.
    void submitInput();

    // Documents.
    // A text that is a lone address loads that page, fetched as of `origin`.
    void loadText(const std::string& text,
                  WebPageFetcher::Origin origin = WebPageFetcher::Origin::user);
    void loadURL(const std::string& url, WebPageFetcher::Origin origin);
    void importDocument(const std::filesystem::path& file);
    void loadDocument(DocumentImporter::ImportedDocument document);
    void reset();
    // The address a text consists of ("https://…", "http://…", or "www.…" as https), when it
    // is nothing else; its host must contain a dot.
    static std::optional<std::string> detectSoleURL(const std::string& text);

    // Choices.
    void selectEngine(const std::string& engineID);
    void selectTargetLanguage(const std::string& code);
    void setLayout(ReaderLayout layout);
    void setFontSize(double points);
    std::string currentEngineTitle() const;
    struct Progress {
        int done = 0;
        int total = 0;
        bool operator==(const Progress&) const = default;
    };
    Progress progress() const;

    // Runs.
    void startTranslation(const std::optional<std::set<std::int64_t>>& only, bool bypassCache,
                          const std::optional<std::string>& engineOverrideID);
    void cancelTranslation();
    void retryFailed();
    void retry(std::int64_t id);
    // Ignored while a run is going.
    void retranslate(std::int64_t id, const std::string& engineID);
    void retranslateAll();
    bool hasFailedRows() const;
    bool hasRecoverableRows() const;

    // Exports: one item per row, in order, translated only where the row is done.
    std::vector<BilingualMarkdown::Item> exportItems() const;
    // Some row holds translated text, even one still streaming in.
    bool canExport() const;
    // The document with its title, address and a footnote naming the latest run's engine.
    std::string exportMarkdown(BilingualMarkdown::Style style) const;
    std::string exportPlainText(BilingualMarkdown::Style style) const;
    struct SubtitleExport {
        std::string text;
        std::string fileExtension; // "srt" or "vtt"
    };
    // Absent unless the document is a subtitle file.
    std::optional<SubtitleExport> exportSubtitle(SubtitleDocument::Style style) const;

    // The on-device path. The first characters of the document, for source detection.
    std::string onDeviceDetectionSample() const;
    // The source and target handed to the on-device translator; absent for "auto" or when
    // nothing was detected.
    std::optional<std::string> onDeviceSourceLanguage() const;
    std::optional<std::string> onDeviceTargetLanguage() const;

    static const std::string& onDeviceLabel();         // "本地 · 系统翻译"
    static const std::string& scriptConversionLabel(); // "本地 · 简繁转换"
    // The banner of a failed page load.
    static std::string fetchFailureMessage(const std::exception_ptr& error);

signals:
    void phaseChanged();
    // The whole list changed (a new document or none).
    void rowsChanged();
    // One row's translation or state changed.
    void rowChanged(int index);
    void titleChanged();
    void sourceURLChanged();
    void documentSourceChanged();
    void busyMessageChanged();
    void engineIDChanged();
    void targetLanguageChanged();
    void bannerChanged();
    void layoutChanged();
    void fontSizeChanged();
    void onDeviceRunTokenChanged();
    void usesOnDeviceChanged();
    void isRunningChanged();
    void activeEngineLabelChanged();
    void engineOptionsChanged();
    void privacyModeActiveChanged();
    void inputChanged();

private:
    struct OnDeviceRun;

    void beginDocument(std::optional<std::string> title, std::optional<std::string> url,
                       std::vector<ReaderSegment> segments);
    void cancelLoad();
    // Starts a load's blocking work off the interface thread and applies its outcome only
    // while it is still the current load.
    template <class Result>
    void startLoad(std::function<Result(std::stop_token)> work, std::function<void(Result)> applied,
                   std::function<void(std::exception_ptr)> failed);

    void runEngine(const EnginePtr& engine, std::vector<ReaderSegment> segments,
                   std::set<std::int64_t> bypass);
    void apply(const SegmentTranslationEvent& event);

    // The on-device path.
    void startOnDeviceHost(std::int64_t token);
    void runOnDevice(std::shared_ptr<SystemTranslator> translator, std::int64_t token);
    // Serves the whole run by converting between the Chinese scripts when the document is
    // Chinese and the target its other script; true when it did.
    bool convertChineseScriptIfEligible(const OnDeviceRun& run);
    // Records one on-device metric per text length, off the interface thread.
    void recordOnDeviceOutcomes(std::vector<std::int64_t> textLengths, bool success,
                                Clock::WallTime startedAt);
    void languageDataChecked(const std::shared_ptr<OnDeviceRun>& run,
                             const SystemTranslationRun::LanguageData& data);
    void translateNextOnDevice(std::shared_ptr<OnDeviceRun> run, std::size_t position);
    void finishOnDevice(const OnDeviceRun& run);
    void failOnDevicePending(const OnDeviceRun& run, const std::string& message);
    void failOnDeviceIfStillWaiting(std::int64_t token);
    // Every pending row of the on-device run fails with `message`, said in the banner too.
    void failPendingOnDevice(const std::string& message);
    bool isCurrent(const OnDeviceRun& run) const;
    // A row's segment text and the same trimmed, for sending; marks a blank row skipped.
    // Absent for a missing or blank row.
    std::optional<std::pair<std::string, std::string>> textToTranslate(std::int64_t id);
    // Fills the row from the cache unless the run bypasses it; true when it did.
    bool serveFromCache(const OnDeviceRun& run, std::int64_t id, const TranslationRun& translation);
    TranslationRun onDeviceTranslationRun(const std::string& text, const std::string& segmentText,
                                          const std::string& label) const;
    // Runs `work` off the interface thread and `then` with its outcome on it, unless this
    // object is gone by then.
    template <class Work, class Then> void offInterfaceThread(Work work, Then then);

    Row* row(std::int64_t id, int* index = nullptr);
    void updateRow(std::int64_t id, const std::function<void(Row&)>& change);

    // Empties the input, unless another program's proposal waits in it.
    void clearInputUnlessProposed();

    // Publishing setters: assign and signal only on a change.
    void setPhase(Phase phase);
    void setRows(std::vector<Row> rows);
    void setTitle(std::optional<std::string> title);
    void setSourceURL(std::optional<std::string> url);
    void setDocumentSource(DocumentSource source);
    void setBusyMessage(std::string message);
    void setEngineIDPublished(std::string id);
    void setTargetLanguagePublished(std::string code);
    void setOnDeviceRunToken(std::int64_t token);
    void setUsesOnDevice(bool uses);
    void setRunning(bool running);
    void setActiveEngineLabel(std::string label);
    void setEngineOptions(std::vector<EngineOption> options);
    void setPrivacyModeActive(bool active);

    AppSettings& settings_;
    ResolveEngine resolveEngine_;
    FetchHTML fetchHTML_;
    ImportDocument importDocument_;
    Services services_;
    std::function<std::vector<EngineOption>()> engineOptionsProvider_;
    std::function<void()> openSettings_;
    SessionProvider sessionProvider_;

    Phase phase_ = Phase::empty;
    std::vector<Row> rows_;
    std::optional<std::string> title_;
    std::optional<std::string> sourceURL_;
    DocumentSource documentSource_;
    std::string busyMessage_;
    std::string suggestedExportName_ = defaultExportName;
    std::string engineID_;
    std::string targetLanguage_;
    std::optional<Banner> banner_;
    ReaderLayout layout_;
    double fontSize_;
    std::int64_t onDeviceRunToken_ = 0;
    bool usesOnDevice_ = false;
    std::vector<std::int64_t> pendingOnDeviceIDs_;
    std::set<std::int64_t> onDeviceBypassIDs_;
    bool onDeviceRunUserInitiated_ = false;
    // The token whose run has begun; the watchdog of that token then stands down.
    std::optional<std::int64_t> onDeviceStartedToken_;
    bool isRunning_ = false;
    std::string activeEngineLabel_ = systemEngineTitle;
    std::vector<EngineOption> engineOptions_;
    bool privacyModeActive_ = false;
    std::string input_;
    // The input as another program proposed it, while it stays unedited.
    std::optional<std::string> proposedInput_;
    // A proposal not yet started: it survives reset() so that it waits behind "新文档".
    bool proposalWaiting_ = false;

    // The current load and run: a newer one raises the generation; stopping ends their work.
    std::uint64_t loadGeneration_ = 0;
    std::stop_source loadStop_;
    std::uint64_t runGeneration_ = 0;
    std::stop_source runStop_;

    // Expires with the object; work finished elsewhere tests it before touching `this`.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

template <class Work, class Then> void ReaderViewModel::offInterfaceThread(Work work, Then then) {
    runOffMainThread(alive_, std::move(work), std::move(then));
}

} // namespace quillora::app
