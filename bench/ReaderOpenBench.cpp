// How long the reader's window takes to show a document of 2 000 segments: the rows arrive
// from the view model and the document view lays out and paints what is in view (Qt's
// offscreen platform, so no display is needed). Rows out of view are never built, so the time
// should stay near that of a short document; the counter "built" says how many rows exist as
// widgets after the first paint.
#include "app/UI/Reader/ReaderDocumentView.hpp"
#include "app/UI/Reader/ReaderView.hpp"
#include "app/UI/Reader/ReaderViewModel.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/LLM/PromptContext.hpp"

#include <QApplication>
#include <QDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace quillora;

QApplication& application() {
    static int argc = 1;
    static char name[] = "ReaderOpenBench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

DocumentImporter::ImportedDocument document(int segments) {
    DocumentImporter::ImportedDocument imported;
    imported.title = "长文档";
    for (int i = 0; i < segments; ++i)
        imported.segments.push_back(
            {i, ReaderSegment::Kind::paragraph(),
             "Paragraph " + std::to_string(i) +
                 " of a long document, with a sentence or two of ordinary prose in it so that "
                 "it wraps over a couple of lines."});
    imported.source = DocumentSource::plainDocument();
    imported.suggestedName = "长文档";
    return imported;
}

void readerOpensALongDocument(benchmark::State& state) {
    application();
    const auto folder = std::filesystem::temp_directory_path() / "quillora-reader-open-bench";
    std::filesystem::create_directories(folder);
    UserDefaults defaults(folder / "defaults.json");
    AppSettings settings(defaults);
    // An engine that cannot be reached: rows stay pending, nothing is translated meanwhile.
    settings.setReaderEngineID("bench.none");
    TranslationCache cache(16);
    PromptContext context;
    SystemLanguagePackPrompter prompter(defaults);
    app::ReaderViewModel model(
        settings, [](const std::string&) { return app::ReaderViewModel::EngineResolution{}; },
        [](const std::string&, WebPageFetcher::Origin, std::stop_token) { return std::string(); },
        [](const std::filesystem::path&, std::stop_token) {
            return DocumentImporter::ImportedDocument{};
        },
        {{&cache, nullptr, nullptr, &context, &Clock::system()}, &prompter, nullptr});
    app::ReaderView view(model);
    view.resize(860, 640);
    view.show();
    QApplication::processEvents();
    const auto imported = document(static_cast<int>(state.range(0)));
    int built = 0;
    for (auto _ : state) {
        model.reset();
        QApplication::processEvents();
        const auto started = std::chrono::steady_clock::now();
        model.loadDocument(imported);
        model.cancelTranslation();
        view.repaint();
        QApplication::processEvents();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        built = view.documentView()->builtRowCount();
        state.SetIterationTime(took.count());
    }
    state.counters["built"] = built;
    std::filesystem::remove_all(folder);
}
BENCHMARK(readerOpensALongDocument)
    ->Arg(20)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
