/*
 * Picks a headless run from the command line, carries it out and reports it as stdout lines plus
 * an exit status. requested() turns the arguments into a Request; run() passes it to runProgram()
 * with a SmokeRun, whose constructor prepares the shared state (container, privacy mode, model
 * backend) before work() dispatches on the mode. The llm and action runs choose a model with
 * readyModel() and pull chunks from a stream on the calling thread, while the intent run waits in
 * Qt's event loop for a callback. What the runs print passes through echo(), which makes it fit
 * for a terminal and flushes it.
 */
#include "core/Engines/EngineIDs.hpp"
#include "core/Logging/Log.hpp"

#include "app/App/SmokeCommandLine.hpp"

#include "app/App/AppContainer.hpp"
#include "app/App/AppDelegate.hpp"
#include "app/App/AutomationTranslator.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/Platform/LLM/LocalModelEngines.hpp"
#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "core/Actions/AIActionCatalog.hpp"
#include "core/Actions/AIActionPrompt.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/OutsideText.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/LLM/LocalLLMBackend.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/LLM/TranslationPersona.hpp"
#include "core/LLM/TranslationPrompt.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "platform/llm/CPUBackend.hpp"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace quillora::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Two decimals, so 0.456 gives "0.46s".
std::string seconds(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2fs", value);
    return buffer;
}

// Written at once, without a line feed: a streamed chunk. The runs print text from outside
// (the arguments, a model's output): no control byte of it reaches the terminal raw.
void echo(const std::string& raw) {
    const std::string text = unicode::terminalSafe(raw);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Into a pipe or file stdout is block-buffered; without the flush a script would see the
    // chunks late.
    std::fflush(stdout);
}

// Joins the words from index `from` on with single spaces; an index past the end gives an empty
// string, which requested() takes as "use the default".
std::string joined(const std::vector<std::string>& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += words[i];
    }
    return text;
}

// Where hand-placed weights go, with the home folder written as "~" as a user types it.
std::string modelFolderHint() {
    std::string folder = ModelDownloadManager::shared().modelsDirectory().string();
    if (const char* home = std::getenv("HOME"); home && *home) {
        // The trailing slash keeps a sibling out: with HOME=/home/a, the folder /home/ab/models
        // must not become "~b/models".
        const std::string prefix = std::string(home) + "/";
        if (folder.rfind(prefix, 0) == 0) folder = "~/" + folder.substr(prefix.size());
    }
    return folder + "/<模型ID>/";
}

std::filesystem::path folderOf(const ModelSpec& model) {
    return ModelDownloadManager::shared().modelsDirectory() / model.id;
}

// Null when no backend is current or the backend returns no generator; the callers report both as
// `refused`.
std::shared_ptr<const TokenStreamGenerator> generatorFor(const ModelSpec& model) {
    auto backend = LocalLLMBackendRegistry::shared().current();
    return backend ? backend->makeGenerator(folderOf(model), model.id) : nullptr;
}

std::string translationPrompt(const std::string& text) {
    return TranslationPrompt::build({text, "auto", "zh-Hans", std::nullopt}, {},
                                    TranslationPersona::standard);
}

} // namespace

void SmokeCommandLine::out(const std::string& line) {
    echo(line + "\n");
}

std::optional<SmokeCommandLine::Request>
SmokeCommandLine::requested(const std::vector<std::string>& arguments) {
    // Index of the first argument equal to the flag as a whole; "--flag=value" does not match.
    const auto find = [&](const char* flag) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < arguments.size(); ++i)
            if (arguments[i] == flag) return i;
        return std::nullopt;
    };
    if (auto at = find(intentFlag)) {
        // "--intent-smoke ja Good day" gives target "ja" and text "Good day". With "ja" alone the
        // text is empty and the default replaces it; with the bare flag both defaults apply.
        Request request{Request::Mode::intent, joined(arguments, *at + 2), defaultIntentTarget};
        if (*at + 1 < arguments.size()) request.targetLanguage = arguments[*at + 1];
        if (request.text.empty()) request.text = defaultIntentText;
        return request;
    }
    if (auto at = find(actionFlag)) {
        // Everything after the flag is text, later flags included: "--action-smoke a --llm-smoke"
        // runs the action on "a --llm-smoke".
        Request request{Request::Mode::action, joined(arguments, *at + 1), {}};
        if (request.text.empty()) request.text = defaultActionText;
        return request;
    }
    if (auto at = find(llmFlag)) {
        Request request{Request::Mode::llm, joined(arguments, *at + 1), {}};
        if (request.text.empty()) request.text = defaultLLMText;
        return request;
    }
    return std::nullopt;
}

std::optional<ModelSpec> SmokeCommandLine::readyModel() {
    // Catalogue order, whatever model the user prefers: a run reports on the same model on
    // every machine that has it.
    for (const ModelSpec& model : ModelCatalog::all())
        if (ModelDownloadManager::shared().isModelReady(model)) return model;
    // A second pass rather than one combined test, so that a complete model late in the catalogue
    // still wins over a hand-placed one listed earlier.
    for (const ModelSpec& model : ModelCatalog::all()) {
        // The error_code overload makes a missing or unreadable folder count as "not here" instead
        // of throwing.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(folderOf(model) / "config.json", ignored))
            return model;
    }
    return std::nullopt;
}

SmokeCommandLine::RunStats SmokeCommandLine::runOnce(const TokenStreamGenerator& generator,
                                                     const std::string& prompt, bool echoChunks) {
    // Taken before generate(), so that the time to the first chunk includes whatever the generator
    // does before streaming.
    const auto start = SteadyClock::now();
    RunStats stats;
    Stream<std::string> stream = generator.generate(prompt);
    while (auto chunk = stream.next()) {
        // Tested before the increment, so only the first chunk sets it; without a chunk ttft keeps
        // its -1.
        if (stats.chunks == 0) stats.ttft = secondsSince(start);
        ++stats.chunks;
        if (echoChunks) echo(*chunk);
    }
    stats.total = secondsSince(start);
    return stats;
}

int SmokeCommandLine::runLLMSmoke(AppContainer& container, const std::string& text) {
    auto model = readyModel();
    if (!model) {
        out("SMOKE_FAIL: 无已就绪模型。请先下载，或手动放置权重到 " + modelFolderHint());
        return noReadyModel;
    }
    out("SMOKE model=" + model->id + " dir=" + folderOf(*model).string());
    // Both rounds below share this generator, so the second can be timed with the model already
    // loaded.
    auto generator = generatorFor(*model);
    if (!generator) {
        out("SMOKE_FAIL: 后端拒绝该模型");
        return refused;
    }

    // Cold: the first run loads the model.
    RunStats cold;
    try {
        cold = runOnce(*generator, translationPrompt(text), true);
    } catch (...) {
        // The leading line feed ends the line of streamed chunks, which echo() leaves open, so the
        // report starts on a line of its own.
        out("\nSMOKE_FAIL: " + FriendlyErrors::message(std::current_exception()));
        return failed;
    }
    // A stream that ends without an error but yields nothing is a failure too, with its own
    // status.
    if (cold.chunks == 0) {
        out("SMOKE_FAIL: 零可见输出（chunks=0，total=" + seconds(cold.total) + "）");
        return silent;
    }
    out("\nSMOKE_OK ttft=" + seconds(cold.ttft) + " total=" + seconds(cold.total) +
        " chunks=" + std::to_string(cold.chunks) + "（冷，含模型加载）");

    // Resident: the model is loaded now, so the first chunk shows the steady-state latency.
    RunStats resident;
    try {
        // A fixed prompt keeps this figure independent of the user's text, and without echoing no
        // terminal output is timed.
        resident = runOnce(*generator, translationPrompt("Good morning."), false);
    } catch (...) {
        out("\nSMOKE_FAIL: " + FriendlyErrors::message(std::current_exception()));
        return failed;
    }
    if (resident.chunks == 0) {
        out("SMOKE_FAIL: 常驻轮零可见输出");
        return residentSilent;
    }
    // The 0.6s bound is only printed for the reader; the status does not depend on the measured
    // time.
    out("SMOKE_RESIDENT ttft=" + seconds(resident.ttft) + " total=" + seconds(resident.total) +
        " chunks=" + std::to_string(resident.chunks) + "（常驻，DoD 口径 ≤0.6s）");
    return passed;
}

int SmokeCommandLine::runActionSmoke(AppContainer& container, const std::string& text) {
    auto model = readyModel();
    if (!model) {
        out("SMOKE_FAIL: 无已就绪模型");
        return noReadyModel;
    }
    auto generator = generatorFor(*model);
    if (!generator) {
        out("SMOKE_FAIL: 后端拒绝该模型");
        return refused;
    }
    auto action = AIActionCatalog::action("builtin.grammar");
    if (!action) {
        out("SMOKE_FAIL: 找不到内置动作 builtin.grammar");
        return refused;
    }
    // Goes through the engine instead of calling the generator as runOnce() does, so the run also
    // covers the engine's handling of a request.
    const LocalLLMEngine engine(EngineIDs::localLLM, "本地大模型", generator);
    // The rendered template, with the user's text in it, travels as the text to translate; the
    // system prompt goes in the last field.
    const TranslationRequest request{
        AIActionPrompt::render(action->promptTemplate, text, "auto", "zh-Hans"), "auto", "zh-Hans",
        std::string(AIActionPrompt::system)};
    out("ACTION_SMOKE action=" + action->id + " model=" + model->id);

    const auto start = SteadyClock::now();
    int chunks = 0;
    try {
        Stream<std::string> stream = engine.translateStreaming(request);
        while (auto chunk = stream.next()) {
            ++chunks;
            echo(*chunk);
        }
    } catch (...) {
        out("\nACTION_SMOKE_FAIL: " + FriendlyErrors::message(std::current_exception()));
        return failed;
    }
    if (chunks == 0) {
        out("ACTION_SMOKE_FAIL: 零可见输出");
        return silent;
    }
    out("\nACTION_SMOKE_OK total=" + seconds(secondsSince(start)) +
        " chunks=" + std::to_string(chunks));
    return passed;
}

int SmokeCommandLine::runIntentSmoke(AppContainer& container, const std::string& text,
                                     const std::string& targetLanguage) {
    // Stays `failed` if the event loop ends before the callback has run.
    int status = failed;
    AutomationTranslator::translate(
        container, text, targetLanguage, std::string(EngineIDs::localFast),
        [&status](std::optional<AutomationTranslator::Output> output, std::exception_ptr error) {
            if (output) {
                out("INTENT_SMOKE_OK engine=" + output->engineLabel);
                out(output->text);
                status = passed;
            } else {
                out("INTENT_SMOKE_FAIL: " + AutomationTranslator::messageFor(error));
                status = failed;
            }
            // Ends the exec() below. Qt ignores exit() while no loop is running, so the callback
            // has to arrive after exec() has started.
            QCoreApplication::exit(status);
        });
    QApplication::exec();
    return status;
}

namespace {

// The parts of the start-up sequence the runs rely on; the tray, the hot keys and the bus name
// stay with the running program.
class SmokeRun final : public ProgramRun {
public:
    // container_ is built before this body runs. The privacy mode and the backend must be in place
    // before work(), since generatorFor() looks the backend up in the registry.
    explicit SmokeRun(SmokeCommandLine::Request request) : request_(std::move(request)) {
        AppContainer::setShared(&container_);
        PrivacyGuard::shared().setPrivacyMode(container_.settings().privacyMode());
        LocalLLMBackendRegistry::shared().registerProvider(platform::llm::CPUBackend::shared());
    }
    // Members are destroyed after this body, so the shared pointer is cleared while the container
    // still exists.
    ~SmokeRun() override { AppContainer::setShared(nullptr); }

    int work() override {
        switch (request_.mode) {
        case SmokeCommandLine::Request::Mode::intent:
            return SmokeCommandLine::runIntentSmoke(container_, request_.text,
                                                    request_.targetLanguage);
        case SmokeCommandLine::Request::Mode::action:
            return SmokeCommandLine::runActionSmoke(container_, request_.text);
        case SmokeCommandLine::Request::Mode::llm:
            return SmokeCommandLine::runLLMSmoke(container_, request_.text);
        }
        // Reached only by a value outside the enumerators; with no default case, the compiler can
        // warn when a new mode is not handled.
        return SmokeCommandLine::failed;
    }

private:
    const SmokeCommandLine::Request request_;
    AppContainer container_{AppContainer::Dependencies::standard()};
};

} // namespace

int SmokeCommandLine::run(int argc, char** argv, const Request& request) {
    // Nothing is shown, so no display is needed: the run works over ssh and under a running
    // program alike.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return runProgram(argc, argv, [&](QApplication&) {
        // Set before SmokeRun builds the container, because Qt derives per-application paths from
        // this name.
        QApplication::setApplicationName(QStringLiteral("quillora"));
        QApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));
        // Closing a window must not end the event loop; the intent run ends it from its callback.
        QApplication::setQuitOnLastWindowClosed(false);
        return std::make_unique<SmokeRun>(request);
    });
}

} // namespace quillora::app
