// The reader's on-device path: the rows of a run translated one after another by the
// machine's own translator, with its language-data checks, time limits and start watchdog.
//
// Threads: each step that may block (the language-data check, preparing a direction, one
// translation) runs on a background thread and comes back to the interface thread, where every
// continuation first checks that its run is still current (the run token and generation
// unchanged, the run not stopped). The only waits are the time limits of SystemTranslationRun
// and the watchdog's sleep on the services' clock; both end when the run's stop is requested,
// which every cancel and every new start does, and the run hands that stop to the translator.
// No lock is taken here.
#include "app/UI/Reader/ReaderViewModel.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/Logging/Log.hpp"
#include "core/Metrics/TranslationMetrics.hpp"
#include "core/Models/ChineseScript.hpp"
#include "core/Models/TranslationSourceDetector.hpp"
#include "core/UI/TranslationResultView/OnDeviceLanguageChecks.hpp"

namespace quillora::app {
namespace {

const std::string unsupportedMessage =
    "本地系统翻译不支持该语言方向——请换目标语言，或切换到大模型 / 云端引擎";
const std::string preparationFailedMessage = "所需语言包尚未安装完成——请安装后重试，或切换引擎";
const std::string segmentFailedMessage =
    "本地系统翻译暂不可用（可能需按提示安装系统语言包），可重试或切换引擎";
const std::string notStartedMessage =
    "本地系统翻译未启动（可能需按提示安装系统语言包），可重试或切换引擎";
const std::string noTranslatorMessage =
    "本机没有可用的系统翻译（apertium）——请安装后重试，或切换引擎";

std::string packMissingMessage(const std::optional<std::string>& package) {
    std::string message = "该方向需一次性安装系统语言包";
    if (package && !package->empty())
        message += " " + *package + "（在终端运行 sudo apt install " + *package + "）";
    return message + "——装好后点重试，也可在「模型市场」查看或切换引擎";
}

bool containsHan(std::string_view text) {
    for (char32_t c : unicode::codepoints(text))
        if (ChineseScript::isHan(c)) return true;
    return false;
}

std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

} // namespace

// One on-device run: what every continuation needs to know that it is still current, and the
// rows it walks.
struct ReaderViewModel::OnDeviceRun {
    std::int64_t token = 0;
    std::uint64_t generation = 0;
    std::stop_token stop;
    // The translator with the run's stop: a cancel or a new start frees it at once.
    SystemTranslationRun onDevice;
    // The rows for the translator, in row order; kept by the run, whatever happens to the
    // pending list meanwhile.
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> bypass;
    bool userInitiated = false;
};

const std::string& ReaderViewModel::onDeviceLabel() {
    return TranslationViewModel::systemTranslatedLabel();
}

const std::string& ReaderViewModel::scriptConversionLabel() {
    return TranslationViewModel::scriptConversionLabel();
}

std::string ReaderViewModel::onDeviceDetectionSample() const {
    std::string joined;
    for (const Row& row : rows_) {
        if (!joined.empty()) joined += '\n';
        joined += row.segment.text;
        // Enough characters for the sample; the rest need not be joined at all.
        if (joined.size() > detectionSampleLength * 4) break;
    }
    return unicode::graphemePrefix(joined, detectionSampleLength);
}

std::optional<std::string> ReaderViewModel::onDeviceSourceLanguage() const {
    auto code = OnDeviceLanguageChecks::translatorSourceLanguage(
        onDeviceDetectionSample(), settings_.sourceLanguage(), targetLanguage_);
    if (!code || *code == "auto") return std::nullopt;
    return code;
}

std::optional<std::string> ReaderViewModel::onDeviceTargetLanguage() const {
    return OnDeviceLanguageChecks::translatorTargetLanguage(targetLanguage_);
}

TranslationRun ReaderViewModel::onDeviceTranslationRun(const std::string& text,
                                                       const std::string& segmentText,
                                                       const std::string& label) const {
    return TranslationRun(services_.run,
                          {text, settings_.sourceLanguage(), targetLanguage_, std::nullopt},
                          EngineIDs::localFast, label, true, segmentText);
}

std::optional<std::pair<std::string, std::string>>
ReaderViewModel::textToTranslate(std::int64_t id) {
    const Row* found = row(id);
    if (!found) return std::nullopt;
    std::string text = unicode::trimmed(found->segment.text);
    if (text.empty()) {
        updateRow(id, [](Row& r) { r.state = RowState::skipped(); });
        return std::nullopt;
    }
    return std::make_pair(found->segment.text, std::move(text));
}

bool ReaderViewModel::serveFromCache(const OnDeviceRun& run, std::int64_t id,
                                     const TranslationRun& translation) {
    if (run.bypass.contains(id)) return false;
    auto hit = translation.cached();
    if (!hit) return false;
    updateRow(id, [&](Row& r) {
        r.translation = std::move(hit->text);
        r.state = RowState::done(true);
    });
    return true;
}

bool ReaderViewModel::isCurrent(const OnDeviceRun& run) const {
    return run.token == onDeviceRunToken_ && run.generation == runGeneration_ &&
           !run.stop.stop_requested();
}

// MARK: - Host and watchdog

void ReaderViewModel::startOnDeviceHost(std::int64_t token) {
    // Like a view that appears on the next turn of the event loop, after the start is done.
    MainThread::postWhileAlive(alive_, [this, token] {
        if (token != onDeviceRunToken_ || !usesOnDevice_ || pendingOnDeviceIDs_.empty()) return;
        Log::ui().info("系统翻译驱动就位（令牌 %{public}ld），配置翻译会话",
                       static_cast<long>(token));

        Clock* clock = services_.run.clock;
        const std::stop_token stop = runStop_.get_token();
        std::weak_ptr<const void> alive = alive_;
        const bool watching = BackgroundThreads::start([this, clock, stop, token, alive] {
            if (!clock->sleepFor(std::chrono::seconds(watchdogSeconds), stop)) return;
            MainThread::postWhileAlive(alive, [this, token] { failOnDeviceIfStillWaiting(token); });
        });
        if (!watching) {
            // The session would need threads of its own; the run ends as one that never began.
            failPendingOnDevice(BackgroundThreads::startFailureMessage);
            return;
        }
        if (!sessionProvider_) return;
        sessionProvider_([this, token, alive](std::shared_ptr<SystemTranslator> translator) {
            MainThread::postWhileAlive(alive, [this, token, translator = std::move(translator)] {
                if (token != onDeviceRunToken_ || !usesOnDevice_ || pendingOnDeviceIDs_.empty())
                    return;
                runOnDevice(translator, token);
            });
        });
    });
}

void ReaderViewModel::failOnDeviceIfStillWaiting(std::int64_t token) {
    // Once the run has begun it reports its own failures; the watchdog never touches rows
    // that are being translated.
    if (token != onDeviceRunToken_ || !usesOnDevice_ || pendingOnDeviceIDs_.empty() ||
        onDeviceStartedToken_ == token)
        return;
    for (std::int64_t id : pendingOnDeviceIDs_) {
        const Row* found = row(id);
        if (!found || found->state.kind != RowState::Kind::pending) return;
    }
    failPendingOnDevice(notStartedMessage);
}

void ReaderViewModel::failPendingOnDevice(const std::string& message) {
    for (std::int64_t id : pendingOnDeviceIDs_)
        updateRow(id, [&message](Row& r) { r.state = RowState::failed(message, true); });
    setBanner(Banner{message, false});
    pendingOnDeviceIDs_.clear();
    onDeviceBypassIDs_.clear();
    setRunning(false);
}

// MARK: - The run

void ReaderViewModel::runOnDevice(std::shared_ptr<SystemTranslator> translator,
                                  std::int64_t token) {
    onDeviceStartedToken_ = token;
    const std::stop_token stop = runStop_.get_token();
    auto run = std::make_shared<OnDeviceRun>(OnDeviceRun{
        token, runGeneration_, stop,
        SystemTranslationRun({std::move(translator), services_.packPrompter, services_.run.clock},
                             onDeviceSourceLanguage(), onDeviceTargetLanguage(), stop, alive_),
        pendingOnDeviceIDs_, onDeviceBypassIDs_, onDeviceRunUserInitiated_});

    if (convertChineseScriptIfEligible(*run)) return;
    Log::ui().info("系统翻译会话开跑：%{public}ld 段（令牌 %{public}ld）",
                   static_cast<long>(run->ids.size()), static_cast<long>(token));
    if (!run->onDevice.hasTranslator()) {
        failOnDevicePending(*run, noTranslatorMessage);
        return;
    }
    run->onDevice.checkLanguageData(
        run->userInitiated,
        [this, run](SystemTranslationRun::LanguageData data) { languageDataChecked(run, data); },
        [] { Log::ui().info("系统语言包未安装，提示安装"); });
}

bool ReaderViewModel::convertChineseScriptIfEligible(const OnDeviceRun& run) {
    const std::string sample = onDeviceDetectionSample();
    const auto code =
        TranslationSourceDetector::sourceLanguageCode(sample, settings_.sourceLanguage());
    if (!code || !ChineseScript::convertedText(sample, *code, targetLanguage_)) return false;

    Log::ui().info("简繁互转本地直出：%{public}ld 段（令牌 %{public}ld）",
                   static_cast<long>(run.ids.size()), static_cast<long>(run.token));
    // The conversion serves every row of the run, so the label names what made each of them.
    setActiveEngineLabel(scriptConversionLabel());
    // Text lengths of the conversions, recorded together once the loop is done.
    std::vector<std::int64_t> conversions;
    const Clock::WallTime startedAt = services_.run.clock->now();
    for (std::int64_t id : run.ids) {
        const auto texts = textToTranslate(id);
        if (!texts) continue;
        const auto& [segmentText, text] = *texts;
        const TranslationRun translation =
            onDeviceTranslationRun(text, segmentText, scriptConversionLabel());
        if (serveFromCache(run, id, translation)) continue;
        std::string result =
            ChineseScript::convertedText(text, *code, targetLanguage_).value_or(text);
        // A row without Han characters (a line of English in a Chinese book) keeps its text.
        // It is not cached: the cache would hand that untranslated text to every later
        // on-device translation of the line, in the main window too.
        if (containsHan(text) && services_.run.cache)
            services_.run.cache->store({result, scriptConversionLabel(), true}, translation.key());
        conversions.push_back(static_cast<std::int64_t>(unicode::graphemeCount(segmentText)));
        updateRow(id, [&](Row& r) {
            r.translation = std::move(result);
            r.state = RowState::done(false);
        });
    }
    recordOnDeviceOutcomes(std::move(conversions), true, startedAt);
    finishOnDevice(run);
    return true;
}

void ReaderViewModel::recordOnDeviceOutcomes(std::vector<std::int64_t> textLengths, bool success,
                                             Clock::WallTime startedAt) {
    if (!services_.run.metrics || textLengths.empty()) return;
    // Recording counts in memory; the defaults save it later, off this thread.
    const Clock::WallTime finishedAt = services_.run.clock->now();
    for (std::int64_t length : textLengths)
        services_.run.metrics->record(EngineIDs::localFast, true, false, success, length, startedAt,
                                      finishedAt);
}

void ReaderViewModel::languageDataChecked(const std::shared_ptr<OnDeviceRun>& run,
                                          const SystemTranslationRun::LanguageData& data) {
    if (!isCurrent(*run)) return;
    using Kind = SystemTranslationRun::LanguageData::Kind;
    switch (data.kind) {
    case Kind::ready:
        translateNextOnDevice(run, 0);
        return;
    case Kind::unsupported:
        Log::ui().info("系统翻译语言对不支持，快速失败");
        failOnDevicePending(*run, unsupportedMessage);
        return;
    case Kind::missing:
        failOnDevicePending(*run, packMissingMessage(data.package));
        return;
    case Kind::notPrepared:
        // The translator's own refusal names the package and how to install it.
        failOnDevicePending(*run, data.refusal().value_or(preparationFailedMessage));
        return;
    }
}

void ReaderViewModel::translateNextOnDevice(std::shared_ptr<OnDeviceRun> run,
                                            std::size_t position) {
    for (; position < run->ids.size(); ++position) {
        if (!isCurrent(*run)) return;
        const std::int64_t id = run->ids[position];
        const auto texts = textToTranslate(id);
        if (!texts) continue;
        const auto& [segmentText, text] = *texts;
        const TranslationRun translation =
            onDeviceTranslationRun(text, segmentText, onDeviceLabel());
        if (serveFromCache(*run, id, translation)) continue;
        updateRow(id, [](Row& r) { r.state = RowState::translating(); });
        Log::ui().info("系统翻译段 %{public}ld 送翻（%{public}ld 字）", static_cast<long>(id),
                       static_cast<long>(unicode::graphemeCount(text)));
        offInterfaceThread(
            [translation, onDevice = run->onDevice, text, stop = run->stop] {
                return translation
                    .runWith([&](std::stop_token) { return onDevice.translateNow(text); }, stop)
                    .text;
            },
            [this, run, position, id](std::optional<std::string> translated,
                                      std::exception_ptr error) {
                if (!isCurrent(*run)) return;
                if (translated) {
                    Log::ui().info("系统翻译段 %{public}ld 完成", static_cast<long>(id));
                    updateRow(id, [&](Row& r) {
                        r.translation = std::move(*translated);
                        r.state = RowState::done(false);
                    });
                } else {
                    Log::ui().info("系统翻译段 %{public}ld 异常：%{public}s", static_cast<long>(id),
                                   describe(error));
                    updateRow(id, [](Row& r) {
                        r.translation.clear();
                        r.state = RowState::failed(segmentFailedMessage, true);
                    });
                }
                translateNextOnDevice(run, position + 1);
            });
        return;
    }
    finishOnDevice(*run);
}

void ReaderViewModel::finishOnDevice(const OnDeviceRun& run) {
    if (run.token != onDeviceRunToken_) return;
    pendingOnDeviceIDs_.clear();
    onDeviceBypassIDs_.clear();
    setRunning(false);
}

void ReaderViewModel::failOnDevicePending(const OnDeviceRun& run, const std::string& message) {
    if (run.token != onDeviceRunToken_) return;
    // Every row of the run failed, so every one counts as a failure, a vanished row too.
    std::vector<std::int64_t> failures;
    for (std::int64_t id : run.ids) {
        const Row* found = row(id);
        failures.push_back(
            found ? static_cast<std::int64_t>(unicode::graphemeCount(found->segment.text)) : 0);
        updateRow(id, [&](Row& r) { r.state = RowState::failed(message, true); });
    }
    recordOnDeviceOutcomes(std::move(failures), false, services_.run.clock->now());
    setBanner(Banner{message, false});
    pendingOnDeviceIDs_.clear();
    onDeviceBypassIDs_.clear();
    setRunning(false);
}

} // namespace quillora::app
