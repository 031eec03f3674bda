// What the interface thread pays for settings writes on its hot paths: 1 000 move and resize
// events of the main window (each may save the window's frame) and 1 000 finished
// translations recorded in the metrics (each updates "metrics.weekly"). The settings file lives
// on the real disk beside the build, not in memory, so a write that waits on the disk shows.
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Metrics/TranslationMetrics.hpp"

#include <QApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace quillora;
namespace fs = std::filesystem;

constexpr int kBurst = 1000;

QApplication& application() {
    static int argc = 1;
    static char name[] = "SettingsWriteBench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// A folder on the disk the program's own settings live on.
fs::path benchFolder(const char* name) {
    const fs::path folder = fs::current_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void mainWindowFrameSaves(benchmark::State& state) {
    application();
    const fs::path folder = benchFolder("quillora-settings-write-bench-frame");
    UserDefaults defaults(folder / "defaults.json");
    app::MainWindowController controller(
        defaults, [](app::MainWindowController::ContentHooks) { return new QWidget; });
    controller.show();
    QApplication::processEvents();
    QWidget* panel = controller.panel();
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < kBurst; ++i) {
            // A drag: the window moves a point at a time, with a height change now and then.
            const QPoint to(100 + i % 200, 100);
            QMoveEvent move(to, to - QPoint(1, 0));
            QCoreApplication::sendEvent(panel, &move);
            if (i % 10 == 0) {
                QResizeEvent resize(QSize(420, 400 + i % 7), QSize(420, 400));
                QCoreApplication::sendEvent(panel, &resize);
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(took.count());
    }
    controller.close();
    defaults.flush();
    fs::remove_all(folder);
}
BENCHMARK(mainWindowFrameSaves)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void metricRecords(benchmark::State& state) {
    const fs::path folder = benchFolder("quillora-settings-write-bench-metrics");
    UserDefaults defaults(folder / "defaults.json");
    TranslationMetrics metrics(defaults);
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < kBurst; ++i)
            metrics.record("cloud.deepl", false, i % 3 == 0, true, 42,
                           std::chrono::system_clock::now());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(took.count());
    }
    defaults.flush();
    fs::remove_all(folder);
}
BENCHMARK(metricRecords)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
