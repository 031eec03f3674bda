// A program that quits while its background threads still work: a recognition encoding a
// large capture, a selection capture and a clipboard read from an owner that never answers, a
// dictionary look-up, and a plain worker that encodes, logs and posts in a loop. Each round is a
// fresh process (the program's end runs the statics' destructors) that ends through the end every
// run of the program shares: the dispatcher closed, the use cases gone (asking their work to
// stop), the wait for the background threads, then the application object. Every round must end
// with status 0, never a signal; in some rounds one worker does not listen at all, so the bound
// runs out.

#include "app/App/AppDelegate.hpp"
#include "app/App/ScreenshotOCR.hpp"
#include "app/App/SelectionTranslation.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "app/UI/Main/DictionarySlotModel.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Dictionaries/SystemDictionary.hpp"
#include "core/Logging/Log.hpp"
#include "platform/graphics/BitmapImage.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// Sleeps in short steps, waking early when `stop` is requested.
void nap(std::chrono::milliseconds length, const std::stop_token& stop) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
}

// Finds no text after a while, so that the recognition goes on to encode the image for the
// cloud fallback.
struct BlankRecognizer final : TextRecognizer {
    OCRResult recognize(const Bitmap&, const std::optional<std::string>&, bool,
                        std::stop_token stop) const override {
        nap(150ms, stop);
        return {};
    }
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};

// A system dictionary that takes its time over every term.
struct SlowDictionary final : SystemDictionaryPort {
    std::optional<std::string> textDefinition(std::string_view) const override {
        std::this_thread::sleep_for(300ms);
        return "你好：问候语";
    }
    bool hasDictionaries() const override { return true; }
};

// Noise, which encodes slowly: the encoding is likely under way at the quit.
QImage noise() {
    QImage image(1600, 1200, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random() | 0xff000000u;
    }
    return image;
}

// The use cases of one run, with work started in each.
struct Workers {
    explicit Workers(bool oneNeverListens) {
        clipboardOwner.ownClipboard("挂起的程序复制的字");
        clipboardOwner.ownPrimary("挂起的程序选中的字");
        clipboardOwner.neverAnswerSelectionRequests();

        auto clipboard = app::TextCaptureService::makeSharedClipboard();
        app::SelectionTranslation::Dependencies s;
        s.settings = &settings;
        s.capture = std::make_shared<const app::TextCaptureService>(clipboard,
                                                                    std::vector<CaptureProvider>{});
        s.permissions = &permissions;
        selection = std::make_unique<app::SelectionTranslation>(s);

        app::ScreenshotOCR::Dependencies o;
        o.recognizer = std::make_shared<BlankRecognizer>();
        o.cloudFallback = std::make_shared<const CloudOCRFallback>(
            CloudOCRFallback::Settings{[] { return false; },
                                       [](const std::string&) { return false; }},
            nullptr, ConsentCallback{});
        ocr = std::make_unique<app::ScreenshotOCR>(o);

        app::DictionarySlotModel::Services d;
        d.system = std::make_shared<const SystemDictionary>(std::make_shared<SlowDictionary>());
        dictionary = std::make_unique<app::DictionarySlotModel>("你好", "en", d);

        selection->translateClipboard();
        selection->captureAndSpeak();
        const QImage image = noise();
        ocr->recognizePlainText(image, false, [](const std::string&) {});
        ocr->recognizePlainText(image, false, [](const std::string&) {});
        dictionary->load();
        // Encodes, logs and posts in a loop, as a recognition does at its end.
        const bool posting = BackgroundThreads::start(
            [stop = poster.get_token(), oneNeverListens, tile = image.copy(0, 0, 64, 64)] {
                const auto end = std::chrono::steady_clock::now() + 30s;
                while ((oneNeverListens || !stop.stop_requested()) &&
                       std::chrono::steady_clock::now() < end) {
                    const auto png = platform::BitmapImage::encodePNG(tile);
                    Log::app().debug("后台任务仍在运行：%{public}ld 字节",
                                     static_cast<long>(png ? png->size() : 0));
                    MainThread::post([] {});
                }
            });
        if (!posting) std::_Exit(3);
    }
    ~Workers() { poster.request_stop(); }

    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    app::PermissionChecks permissions;
    test::X11TestClient clipboardOwner;
    std::stop_source poster;
    std::unique_ptr<app::SelectionTranslation> selection;
    std::unique_ptr<app::ScreenshotOCR> ocr;
    std::unique_ptr<app::DictionarySlotModel> dictionary;
};

// The use cases at work while Qt's loop runs, until a quit after `quitAfter`.
class WorkingRun final : public app::ProgramRun {
public:
    WorkingRun(std::chrono::milliseconds quitAfter, bool oneNeverListens)
        : quitAfter_(quitAfter), workers_(oneNeverListens) {}
    int work() override {
        QTimer::singleShot(quitAfter_, QCoreApplication::instance(),
                           [] { QCoreApplication::quit(); });
        return QApplication::exec();
    }

private:
    const std::chrono::milliseconds quitAfter_;
    Workers workers_;
};

// One program's run, ended after `quitAfter` the way every run of the program ends.
int quitWhileWorking(std::chrono::milliseconds quitAfter, bool oneNeverListens) {
    static int argc = 1;
    static char name[] = "quit-while-working";
    static char* argv[] = {name, nullptr};
    return app::runProgram(argc, argv, [&](QApplication&) {
        return std::make_unique<WorkingRun>(quitAfter, oneNeverListens);
    });
}

} // namespace

TEST(QuitWhileWorking, everyRoundEndsWithItsStatusNeverASignal) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display";
    // A fresh process for each round, which the test's own threads do not share.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const auto quitAfter = std::chrono::milliseconds((round * 53) % 450);
        const bool oneNeverListens = round % 2 == 1;
        EXPECT_EXIT(std::exit(quitWhileWorking(quitAfter, oneNeverListens)),
                    testing::ExitedWithCode(0), "");
    }
}
