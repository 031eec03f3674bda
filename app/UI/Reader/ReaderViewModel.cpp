// Threads: everything here runs on the interface thread except the blocking work of a load
// (a fetch, extraction, an import) and the reader of a run's event stream, which run on
// background threads and hand their results back with MainThread::postWhileAlive. No lock is
// taken here, so nothing can deadlock on one; what keeps late work harmless is that every
// result carries the generation of the load or run it belongs to and is dropped on arrival
// when that generation is no longer current. A cancelled run's stream reader sees its stop
// at once (Stream::next wakes on it), drops the stream, and with it the run's workers stop.
#include "app/UI/Reader/ReaderViewModel.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/Errors/ErrorCast.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/URLError.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "core/Reader/HTMLBlockScanner.hpp"
#include "core/Reader/TextSegmentation.hpp"

#include <QUrl>

#include <algorithm>

namespace quillora::app {
namespace {

using Kind = ReaderViewModel::RowState::Kind;

// Lets startLoad tell a stopped load, which ends without a banner, from one that failed and must
// be reported.
bool isCancellation(const std::exception_ptr& error) {
    return errorAs<CancellationError>(error).has_value();
}

// True for a row that a cancelled or broken run left behind. Rows that need no translation are
// ruled out first, because a fresh row starts as pending whatever its segment is.
bool isUnfinished(const ReaderViewModel::Row& row) {
    return row.segment.needsTranslation() &&
           (row.state.kind == Kind::pending || row.state.kind == Kind::translating);
}

const std::string privacyFetchMessage =
    "隐私模式已开启，网页抓取不可用——可关闭隐私模式，或直接粘贴文本";

} // namespace

// A row still streaming already holds text, so the state is tested as well as the text: a partial
// translation is never handed out as a finished one.
std::optional<std::string> ReaderViewModel::Row::completedTranslation() const {
    if (state.kind != Kind::done || translation.empty()) return std::nullopt;
    return translation;
}

ReaderViewModel::ReaderViewModel(AppSettings& settings, ResolveEngine resolveEngine,
                                 FetchHTML fetchHTML, ImportDocument importDocument,
                                 Services services, QObject* parent)
    : QObject(parent), settings_(settings), resolveEngine_(std::move(resolveEngine)),
      fetchHTML_(std::move(fetchHTML)), importDocument_(std::move(importDocument)),
      services_(std::move(services)), engineID_(settings.readerEngineID()),
      targetLanguage_(settings.readerTargetLanguage()), layout_(settings.readerLayout()),
      fontSize_(settings.readerFontSize()) {
    // The translator is read from services_ when the provider is called, and it may be null;
    // deliver is called all the same, so the receiver has to handle a null translator.
    sessionProvider_ = [this](std::function<void(std::shared_ptr<SystemTranslator>)> deliver) {
        MainThread::postWhileAlive(alive_, [translator = services_.systemTranslator,
                                            deliver = std::move(deliver)] { deliver(translator); });
    };
}

ReaderViewModel::~ReaderViewModel() {
    // Background work ends as soon as it notices; none of it touches this object any more.
    loadStop_.request_stop();
    runStop_.request_stop();
}

// MARK: - Engine list and settings button

void ReaderViewModel::refreshEngineOptions() {
    // Without a provider the list becomes empty, and currentEngineTitle then falls back to the
    // engine identifier or the fixed on-device title.
    setEngineOptions(engineOptionsProvider_ ? engineOptionsProvider_()
                                            : std::vector<EngineOption>{});
    setPrivacyModeActive(PrivacyGuard::shared().isPrivacyMode());
}

void ReaderViewModel::openSettings() const {
    if (openSettings_) openSettings_();
}

// MARK: - Input

void ReaderViewModel::setInput(std::string text) {
    // Any edit ends the proposal for good: typing the proposed text back in does not restore it,
    // so the address then counts as the user's own. This runs before the equality test below
    // because the proposal is compared with the new text, not with the current input.
    if (proposedInput_ && text != *proposedInput_) {
        proposedInput_.reset();
        proposalWaiting_ = false;
    }
    if (text == input_) return;
    input_ = std::move(text);
    emit inputChanged();
}

void ReaderViewModel::propose(std::string text) {
    Log::ui().info("阅读器收到外部传入的内容（%{public}ld 字），等待用户开始",
                   static_cast<long>(unicode::graphemeCount(text)));
    // Passes a copy, since text is moved from on the next line. The call also discards an older,
    // different proposal before the new one is recorded.
    setInput(text);
    proposedInput_ = std::move(text);
    proposalWaiting_ = true;
}

void ReaderViewModel::submitInput() {
    // Worked out before anything is loaded, because the change of phase during a load clears
    // proposedInput_. An edited proposal no longer matches and is fetched with the user's origin.
    const bool fromOutside = proposedInput_ && *proposedInput_ == input_;
    proposalWaiting_ = false;
    if (auto url = detectSoleURL(input_)) {
        loadURL(*url, fromOutside ? WebPageFetcher::Origin::outside : WebPageFetcher::Origin::user);
        return;
    }
    // The input is known not to be a lone address here, so the default origin of loadText plays no
    // part.
    loadText(input_);
}

// MARK: - Documents

std::optional<std::string> ReaderViewModel::detectSoleURL(const std::string& text) {
    const std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    // Whitespace left inside after trimming means prose: an address followed by a remark is loaded
    // as text, not fetched.
    for (char32_t c : unicode::codepoints(trimmed))
        if (unicode::isWhitespaceOrNewline(c)) return std::nullopt;
    // Only the prefix test uses the lowercased copy. The candidate keeps its spelling, because the
    // path of an address can be case-sensitive.
    const std::string lower = unicode::lowercased(trimmed);
    std::string candidate;
    if (lower.starts_with("http://") || lower.starts_with("https://"))
        candidate = trimmed;
    else if (lower.starts_with("www."))
        candidate = "https://" + trimmed;
    else
        return std::nullopt;
    // Strict parsing refuses malformed addresses instead of repairing them. The dot rule turns
    // away single-word hosts such as localhost, while a numeric IPv4 host has dots and passes.
    const QUrl url(QString::fromStdString(candidate), QUrl::StrictMode);
    if (!url.isValid() || !url.host().contains(QLatin1Char('.'))) return std::nullopt;
    return candidate;
}

void ReaderViewModel::loadText(const std::string& text, WebPageFetcher::Origin origin) {
    if (auto url = detectSoleURL(text)) {
        loadURL(*url, origin);
        return;
    }
    // Stops a page or file still loading, whose result would otherwise replace this text. The
    // running translation is cancelled later, in beginDocument.
    cancelLoad();
    setDocumentSource(DocumentSource::none());
    suggestedExportName_ = defaultExportName;
    // submitInput passes input_ itself by reference, so the segments must be built before
    // beginDocument changes the phase, which empties the input.
    beginDocument(std::nullopt, std::nullopt, TextSegmentation::segments(text));
}

void ReaderViewModel::loadURL(const std::string& url, WebPageFetcher::Origin origin) {
    cancelLoad();
    // The old run is stopped before its rows are removed, so that none of its late events is
    // applied while the page loads.
    cancelTranslation();
    setRows({});
    setPhase(Phase::fetching);
    setBusyMessage("正在抓取网页正文…");
    setBanner(std::nullopt);
    setTitle(std::nullopt);
    setDocumentSource(DocumentSource::none());
    suggestedExportName_ = defaultExportName;
    setSourceURL(url);

    // The work captures copies and not this: it runs on a background thread, may outlast the view
    // model, and the caller's url string may be gone by then. Only the two handlers, which run
    // back on the interface thread, use this.
    startLoad<std::optional<ExtractedArticle>>(
        [fetch = fetchHTML_, url, origin](std::stop_token stop) -> std::optional<ExtractedArticle> {
            // With no fetcher set, the load fails through the normal error path and shows the
            // message for an invalid address.
            if (!fetch) throw CloudEngineError::badURL();
            const std::string html = fetch(url, origin, stop);
            // A fetch can return normally just after a stop; this check spares the extraction of a
            // page nobody wants any more.
            throwIfCancelled(stop);
            // Extraction reads the whole page: off the interface thread too.
            return WebArticleExtractor::extract(html, url);
        },
        [this, url](std::optional<ExtractedArticle> article) {
            // An absent article is not an error: the page arrived, but no readable body was found
            // in it.
            if (!article) {
                setPhase(Phase::empty);
                setBanner(Banner{
                    "未能从该网页抽取到正文（可能是脚本渲染或登录墙）——可手动复制文本粘贴进来",
                    false});
                return;
            }
            // The document source and export name were already reset when the load began, so only
            // the title, address and segments are passed on.
            beginDocument(std::move(article->title), url, std::move(article->segments));
        },
        [this](std::exception_ptr error) {
            setPhase(Phase::empty);
            setBanner(Banner{fetchFailureMessage(error), false});
        });
}

void ReaderViewModel::importDocument(const std::filesystem::path& file) {
    cancelLoad();
    cancelTranslation();
    setRows({});
    setPhase(Phase::fetching);
    setBusyMessage("正在解析文档…");
    setBanner(std::nullopt);
    setTitle(std::nullopt);
    setSourceURL(std::nullopt);

    startLoad<DocumentImporter::ImportedDocument>(
        [import = importDocument_, file](std::stop_token stop) {
            if (!import) throw DocumentImportError::unreadable();
            return import(file, stop);
        },
        [this](DocumentImporter::ImportedDocument document) { loadDocument(std::move(document)); },
        [this](std::exception_ptr error) {
            // Errors of the program's own kind bring their own message; anything else gets a
            // general one.
            const auto domain = errorAs<DomainError>(error);
            setPhase(Phase::empty);
            setBanner(Banner{domain ? domain->message() : "无法读取该文档", false});
        });
}

void ReaderViewModel::loadDocument(DocumentImporter::ImportedDocument document) {
    // When an import's own result leads here, startLoad has already compared the generation, so
    // raising it now does not drop this document. On a direct call it drops a load still under
    // way.
    cancelLoad();
    setDocumentSource(std::move(document.source));
    suggestedExportName_ = std::move(document.suggestedName);
    // An empty document leaves the phase at empty, and the test below then keeps the "nothing to
    // translate" banner from being replaced by the import notice.
    beginDocument(std::move(document.title), std::nullopt, std::move(document.segments));
    // Said after the run has started: a notice of the engine it chose is about the run, this
    // one about the document, which stays incomplete whatever engine reads it.
    if (document.notice && phase_ == Phase::reading) setBanner(Banner{*document.notice, false});
}

void ReaderViewModel::beginDocument(std::optional<std::string> title,
                                    std::optional<std::string> url,
                                    std::vector<ReaderSegment> segments) {
    // Must come before the rows are replaced. Segment ids normally equal row positions, so a late
    // event for row 3 of the old document would otherwise land in row 3 of the new one.
    cancelTranslation();
    setTitle(std::move(title));
    setSourceURL(std::move(url));
    std::vector<Row> rows;
    rows.reserve(segments.size());
    for (ReaderSegment& segment : segments)
        rows.push_back({std::move(segment), "", RowState::pending()});
    // Read before the move below, after which rows can no longer be asked.
    const bool empty = rows.empty();
    setRows(std::move(rows));
    setBanner(std::nullopt);
    if (empty) {
        setPhase(Phase::empty);
        setBanner(Banner{"没有可翻译的内容", false});
        return;
    }
    setPhase(Phase::reading);
    refreshEngineOptions();
    startTranslation(std::nullopt, false, std::nullopt);
}

void ReaderViewModel::reset() {
    cancelLoad();
    cancelTranslation();
    setRows({});
    setTitle(std::nullopt);
    setSourceURL(std::nullopt);
    setDocumentSource(DocumentSource::none());
    suggestedExportName_ = defaultExportName;
    setBanner(std::nullopt);
    // A new document starts from an empty input, unless another program's proposal waits there.
    clearInputUnlessProposed();
    // Does nothing when the phase is already empty, which is why the input is cleared by a
    // separate call above.
    setPhase(Phase::empty);
}

// Two measures work together: the raised generation makes a result already on its way back count
// as stale, and the stop request ends work still going. A stop source cannot be reset once
// stopped, so the next load gets a new one; tokens handed out earlier stay stopped.
void ReaderViewModel::cancelLoad() {
    ++loadGeneration_;
    loadStop_.request_stop();
    loadStop_ = std::stop_source();
}

template <class Result>
void ReaderViewModel::startLoad(std::function<Result(std::stop_token)> work,
                                std::function<void(Result)> applied,
                                std::function<void(std::exception_ptr)> failed) {
    cancelLoad();
    // Taken after cancelLoad, so that both values belong to this load. For example, with the
    // generation at 4, loadURL raises it to 5 and startLoad to 6; an older load coming back with 4
    // is dropped. Only equality matters, so the double step does no harm.
    const std::uint64_t generation = loadGeneration_;
    const std::stop_token stop = loadStop_.get_token();
    offInterfaceThread([work = std::move(work), stop] { return work(stop); },
                       [this, generation, applied = std::move(applied), failed = std::move(failed)](
                           std::optional<Result> result, std::exception_ptr error) mutable {
                           // Superseded by a newer load, a reset or pasted text.
                           if (generation != loadGeneration_) return;
                           if (error) {
                               if (!isCancellation(error)) failed(error);
                               return;
                           }
                           // Dereferenced without a test: this relies on the result being present
                           // whenever there is no error.
                           applied(std::move(*result));
                       });
}

// Goes from the most specific cause to the most general. A privacy block can come either as a
// cloud engine error or as an error of the privacy guard's domain, and both give the same text.
std::string ReaderViewModel::fetchFailureMessage(const std::exception_ptr& error) {
    if (const auto cloud = errorAs<CloudEngineError>(error)) {
        switch (cloud->kind()) {
        case CloudEngineError::Kind::http:
            return "网页请求失败（HTTP " + std::to_string(cloud->status()) + "）";
        case CloudEngineError::Kind::badURL:
            return "网址无效：仅支持 http / https 链接";
        case CloudEngineError::Kind::emptyResponse:
            return "网页返回了空内容";
        case CloudEngineError::Kind::privacyBlocked:
            return privacyFetchMessage;
        // Other kinds leave the switch and go on through the checks below, ending in the general
        // message if none fits.
        default:
            break;
        }
    }
    if (const auto domain = errorAs<DomainError>(error);
        domain && domain->domain() == PrivacyGuard::errorDomain)
        return privacyFetchMessage;
    // The size is written into the text, so it does not follow a change of the limit by itself.
    if (const auto url = errorAs<URLError>(error);
        url && url->urlCode() == URLError::Code::dataLengthExceedsMaximum)
        return "网页超过 20 MiB，已停止载入——可手动复制需要的部分粘贴进来";
    return "网页抓取失败：" + FriendlyErrors::message(error);
}

// MARK: - Choices

void ReaderViewModel::selectEngine(const std::string& id) {
    // After a fallback in startTranslation, engineID_ shows the on-device engine. Picking the
    // stored engine again therefore passes this test and is resolved afresh.
    if (id == engineID_) return;
    setEngineIDPublished(id);
    settings_.setReaderEngineID(id);
    // Outside the reading phase the choice is only kept; the run that starts with the next
    // document uses it. A restart here covers all rows and may use the cache.
    if (phase_ == Phase::reading) startTranslation(std::nullopt, false, std::nullopt);
}

void ReaderViewModel::selectTargetLanguage(const std::string& code) {
    if (code == targetLanguage_) return;
    setTargetLanguagePublished(code);
    settings_.setReaderTargetLanguage(code);
    if (phase_ == Phase::reading) startTranslation(std::nullopt, false, std::nullopt);
}

void ReaderViewModel::setLayout(ReaderLayout layout) {
    settings_.setReaderLayout(layout);
    if (layout == layout_) return;
    layout_ = layout;
    emit layoutChanged();
}

void ReaderViewModel::setFontSize(double points) {
    // Shown as given; stored clamped to what the settings allow.
    settings_.setReaderFontSize(points);
    if (points == fontSize_) return;
    fontSize_ = points;
    emit fontSizeChanged();
}

std::string ReaderViewModel::currentEngineTitle() const {
    // An identifier missing from the list is shown as it is, except the on-device one, which has a
    // fixed title.
    for (const EngineOption& option : engineOptions_)
        if (option.id == engineID_) return option.title;
    return engineID_ == EngineIDs::localFast ? systemEngineTitle : engineID_;
}

ReaderViewModel::Progress ReaderViewModel::progress() const {
    Progress progress;
    // Failed and waiting rows count towards the total only. With 10 rows, 2 of them needing no
    // translation, 5 done and 1 failed, the result is 5 of 8.
    for (const Row& row : rows_) {
        if (!row.segment.needsTranslation()) continue;
        ++progress.total;
        if (row.state.kind == Kind::done) ++progress.done;
    }
    return progress;
}

// MARK: - Runs

void ReaderViewModel::cancelTranslation() {
    // Rows are left as they are, so unfinished ones stay pending or translating, where retryFailed
    // and startTranslation find them. The generation is raised first, which makes events already
    // posted by the old run stale.
    ++runGeneration_;
    runStop_.request_stop();
    runStop_ = std::stop_source();
    pendingOnDeviceIDs_.clear();
    onDeviceBypassIDs_.clear();
    setUsesOnDevice(false);
    setRunning(false);
    // Makes any on-device run stale as well. If an on-device run follows, startTranslation raises
    // the token once more: from 7, the cancel gives 8 and the new run gets 9.
    setOnDeviceRunToken(onDeviceRunToken_ + 1);
}

// Without a set of ids, every row that needs translation is run. With one, those rows are run,
// joined by rows an earlier run left unfinished, unless another engine is named for this run only.
void ReaderViewModel::startTranslation(const std::optional<std::set<std::int64_t>>& only,
                                       bool bypassCache,
                                       const std::optional<std::string>& engineOverrideID) {
    // Only one run exists at a time: each start ends the previous one, even if it turns out below
    // that there is nothing to translate.
    cancelTranslation();
    setBanner(std::nullopt);

    std::set<std::int64_t> requested;
    if (only) {
        requested = *only;
    } else {
        for (const Row& row : rows_)
            if (row.segment.needsTranslation()) requested.insert(row.id());
    }
    // Taken before unfinished rows join, so that those use the cache.
    const std::set<std::int64_t> bypass = bypassCache ? requested : std::set<std::int64_t>{};
    // Retrying one row cancels the current run, so the rows it had not finished must join the new
    // one or they would be left behind. Retrying row 3 while rows 5 to 9 wait gives a run of 3 and
    // 5 to 9, with only row 3 bypassing the cache. With an override they stay out, since that
    // engine was chosen for the given rows alone.
    if (only && !engineOverrideID)
        for (const Row& row : rows_)
            if (isUnfinished(row)) requested.insert(row.id());

    std::vector<ReaderSegment> segments;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        // Settled for the whole document on every start, whether or not the row was requested.
        if (!row.segment.needsTranslation()) {
            if (row.state.kind != Kind::skipped) {
                row.state = RowState::skipped();
                emit rowChanged(static_cast<int>(i));
            }
            continue;
        }
        if (!requested.contains(row.id())) continue;
        // Old text and state are cleared before the run, and only rows that really change are
        // signalled.
        if (!row.translation.empty() || row.state != RowState::pending()) {
            row.translation.clear();
            row.state = RowState::pending();
            emit rowChanged(static_cast<int>(i));
        }
        segments.push_back(row.segment);
    }
    // Nothing to translate: the cancel above has already left the view model in the not running
    // state.
    if (segments.empty()) return;

    const std::string runEngineID = engineOverrideID.value_or(engineID_);
    Log::ui().info("阅读器开始翻译：%{public}ld 段，引擎=%{public}s",
                   static_cast<long>(segments.size()), runEngineID);
    // Without a resolver, every engine identifier is served by the on-device translator.
    const EngineResolution resolution =
        resolveEngine_ ? resolveEngine_(runEngineID) : EngineResolution::onDevice();

    if (!resolution.isOnDevice()) {
        setUsesOnDevice(false);
        setActiveEngineLabel(resolution.engine->displayName());
        setRunning(true);
        runEngine(resolution.engine, std::move(segments), bypass);
        return;
    }
    if (resolution.notice) setBanner(Banner{*resolution.notice, false});
    // The engine menu shows what really runs; the stored choice stays the user's.
    if (!engineOverrideID && runEngineID != EngineIDs::localFast)
        setEngineIDPublished(EngineIDs::localFast);
    setActiveEngineLabel(onDeviceLabel());
    setUsesOnDevice(true);
    setRunning(true);
    onDeviceBypassIDs_ = bypass;
    // True for retries and for translating everything again; false for a run that follows a new
    // document or a change of engine or language.
    onDeviceRunUserInitiated_ = only.has_value() || bypassCache;
    pendingOnDeviceIDs_.clear();
    for (const ReaderSegment& segment : segments)
        pendingOnDeviceIDs_.push_back(segment.id);
    // The ids, the bypass set and the flag are filled in first, because listeners of the token's
    // signal may read them at once.
    setOnDeviceRunToken(onDeviceRunToken_ + 1);
    startOnDeviceHost(onDeviceRunToken_);
}

void ReaderViewModel::runEngine(const EnginePtr& engine, std::vector<ReaderSegment> segments,
                                std::set<std::int64_t> bypass) {
    SegmentedTranslation::Options options;
    options.segments = std::move(segments);
    options.sourceLanguage = settings_.sourceLanguage();
    options.targetLanguage = targetLanguage_;
    options.engine = engine;
    // A local engine gets one segment at a time; a cloud engine may work on up to three.
    options.maxConcurrency = engine->isLocal() ? 1 : cloudWorkers;
    options.bypassCacheForIDs = std::move(bypass);
    options.services = services_.run;
    // Shared because the reader thread, its stop callback and the failed-start path below all need
    // the stream.
    auto stream = std::make_shared<Stream<SegmentTranslationEvent>>(
        SegmentedTranslation::run(std::move(options)));

    // These are copied here, on the interface thread. The reader thread must not read members
    // itself, since the object may be gone; it only passes this into calls that are dropped once
    // alive has expired.
    const std::uint64_t generation = runGeneration_;
    const std::stop_token stop = runStop_.get_token();
    std::weak_ptr<const void> alive = alive_;
    const bool started = BackgroundThreads::start([this, stream, stop, generation, alive] {
        // A cancel stops the run's workers and their engine calls at once, from the thread
        // that cancels, instead of when this reader next wakes.
        std::stop_callback stopRun(stop, [stream] { stream->cancel(); });
        try {
            while (auto event = stream->next()) {
                MainThread::postWhileAlive(alive, [this, generation, event = std::move(*event)] {
                    // Tested on arrival rather than on posting: an event may have been queued
                    // before the run was cancelled.
                    if (generation == runGeneration_) apply(event);
                });
            }
        } catch (...) {
            // A failed stream ends the run like a finished one; its rows keep their states.
        }
        // A cancelled run ends here too; whoever cancelled it owns the state now.
        if (stop.stop_requested()) return;
        MainThread::postWhileAlive(alive, [this, generation] {
            if (generation == runGeneration_) setRunning(false);
        });
    });
    if (!started) {
        // Nobody would read the run's events: it stops, and the reader says why.
        stream->cancel();
        setBanner(Banner{BackgroundThreads::startFailureMessage, false});
        setRunning(false);
    }
}

// Uses event.text according to the type: a piece to append, the whole translation, a row's error
// or a banner message. An event for an unknown row changes nothing.
void ReaderViewModel::apply(const SegmentTranslationEvent& event) {
    using Type = SegmentTranslationEvent::Type;
    switch (event.type) {
    case Type::started:
        updateRow(event.id, [](Row& row) {
            row.translation.clear();
            row.state = RowState::translating();
        });
        return;
    case Type::delta:
        updateRow(event.id, [&](Row& row) {
            row.translation += event.text;
            row.state = RowState::translating();
        });
        return;
    case Type::finished:
        updateRow(event.id, [&](Row& row) {
            // Replaces the streamed pieces instead of trusting their sum, which also serves a row
            // that finished without any.
            row.translation = event.text;
            row.state = RowState::done(event.cacheHit);
        });
        return;
    case Type::failed:
        updateRow(event.id, [&](Row& row) {
            row.translation.clear();
            row.state = RowState::failed(event.text, event.canRetry);
        });
        return;
    case Type::skipped:
        updateRow(event.id, [](Row& row) { row.state = RowState::skipped(); });
        return;
    // Concerns the run and no single row: rows keep their states, and the running flag falls when
    // the stream ends.
    case Type::aborted:
        setBanner(Banner{event.text, event.needsConfiguration});
        return;
    }
}

void ReaderViewModel::retryFailed() {
    std::set<std::int64_t> ids;
    for (const Row& row : rows_) {
        // While a run is going, only failed rows count here, so the button cannot restart a run
        // that is merely unfinished. If some did fail, startTranslation cancels the run and adds
        // the unfinished rows itself.
        if (row.isFailed() || (!isRunning_ && isUnfinished(row))) ids.insert(row.id());
    }
    // An empty set must not be passed on: it would still cancel the current run.
    if (ids.empty()) return;
    startTranslation(ids, false, std::nullopt);
}

void ReaderViewModel::retry(std::int64_t id) {
    startTranslation(std::set<std::int64_t>{id}, true, std::nullopt);
}

void ReaderViewModel::retranslate(std::int64_t id, const std::string& engineID) {
    // A start would cancel the current run, and because an engine is named, its unfinished rows
    // would not be taken over.
    if (isRunning_) return;
    startTranslation(std::set<std::int64_t>{id}, true, engineID);
}

void ReaderViewModel::retranslateAll() {
    startTranslation(std::nullopt, true, std::nullopt);
}

bool ReaderViewModel::hasFailedRows() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.isFailed(); });
}

bool ReaderViewModel::hasRecoverableRows() const {
    if (hasFailedRows()) return true;
    // Uses the same conditions as retryFailed, so that a true answer means a retry has rows to
    // work on. Keep the two in step.
    return !isRunning_ && std::any_of(rows_.begin(), rows_.end(), isUnfinished);
}

// MARK: - Rows and publishing

ReaderViewModel::Row* ReaderViewModel::row(std::int64_t id, int* index) {
    // Rows are numbered by position, so the id is normally the index.
    if (id >= 0 && static_cast<std::size_t>(id) < rows_.size() && rows_[id].id() == id) {
        if (index) *index = static_cast<int>(id);
        return &rows_[id];
    }
    // Finds rows whose id differs from their position. The returned pointer is valid only until
    // rows_ is replaced.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id() != id) continue;
        if (index) *index = static_cast<int>(i);
        return &rows_[i];
    }
    return nullptr;
}

void ReaderViewModel::updateRow(std::int64_t id, const std::function<void(Row&)>& change) {
    int index = -1;
    Row* found = row(id, &index);
    if (!found) return;
    // Compared as a whole after the change, so an event without effect, such as an empty piece for
    // a row already translating, sends no signal.
    const Row before = *found;
    change(*found);
    if (*found != before) emit rowChanged(index);
}

void ReaderViewModel::setPhase(Phase phase) {
    if (phase == phase_) return;
    // A draft lives as long as the input view it was typed into: each change of phase starts
    // the next one empty, also when a fetch failed and the input comes back with its banner.
    // Another program's proposal that arrived while a document was shown still waits for the
    // user; one the input view already showed goes with it.
    if (phase_ == Phase::empty) proposalWaiting_ = false;
    // Set before the input is cleared, because that signals inputChanged, whose listeners may read
    // the phase.
    phase_ = phase;
    clearInputUnlessProposed();
    emit phaseChanged();
}

void ReaderViewModel::clearInputUnlessProposed() {
    if (proposalWaiting_) return;
    // Also forgets a proposal already started, so the same address typed in later counts as the
    // user's own.
    proposedInput_.reset();
    setInput({});
}

void ReaderViewModel::setRows(std::vector<Row> rows) {
    // Only two empty lists count as unchanged; any other list is announced without comparing the
    // rows.
    if (rows.empty() && rows_.empty()) return;
    rows_ = std::move(rows);
    emit rowsChanged();
}

void ReaderViewModel::setTitle(std::optional<std::string> title) {
    if (title == title_) return;
    title_ = std::move(title);
    emit titleChanged();
}

void ReaderViewModel::setSourceURL(std::optional<std::string> url) {
    if (url == sourceURL_) return;
    sourceURL_ = std::move(url);
    emit sourceURLChanged();
}

void ReaderViewModel::setDocumentSource(DocumentSource source) {
    if (source == documentSource_) return;
    documentSource_ = std::move(source);
    emit documentSourceChanged();
}

void ReaderViewModel::setBusyMessage(std::string message) {
    if (message == busyMessage_) return;
    busyMessage_ = std::move(message);
    emit busyMessageChanged();
}

// Does not touch the settings: selectEngine stores the choice itself, while the on-device fallback
// changes only what is shown.
void ReaderViewModel::setEngineIDPublished(std::string id) {
    if (id == engineID_) return;
    engineID_ = std::move(id);
    emit engineIDChanged();
}

void ReaderViewModel::setTargetLanguagePublished(std::string code) {
    if (code == targetLanguage_) return;
    targetLanguage_ = std::move(code);
    emit targetLanguageChanged();
}

void ReaderViewModel::setBanner(std::optional<Banner> banner) {
    if (banner == banner_) return;
    banner_ = std::move(banner);
    emit bannerChanged();
}

void ReaderViewModel::setOnDeviceRunToken(std::int64_t token) {
    if (token == onDeviceRunToken_) return;
    onDeviceRunToken_ = token;
    emit onDeviceRunTokenChanged();
}

void ReaderViewModel::setUsesOnDevice(bool uses) {
    if (uses == usesOnDevice_) return;
    usesOnDevice_ = uses;
    emit usesOnDeviceChanged();
}

void ReaderViewModel::setRunning(bool running) {
    if (running == isRunning_) return;
    isRunning_ = running;
    emit isRunningChanged();
}

// The label is not cleared when a run ends or is cancelled, so it keeps naming the engine of the
// latest run.
void ReaderViewModel::setActiveEngineLabel(std::string label) {
    if (label == activeEngineLabel_) return;
    activeEngineLabel_ = std::move(label);
    emit activeEngineLabelChanged();
}

void ReaderViewModel::setEngineOptions(std::vector<EngineOption> options) {
    if (options == engineOptions_) return;
    engineOptions_ = std::move(options);
    emit engineOptionsChanged();
}

void ReaderViewModel::setPrivacyModeActive(bool active) {
    if (active == privacyModeActive_) return;
    privacyModeActive_ = active;
    emit privacyModeActiveChanged();
}

} // namespace quillora::app
