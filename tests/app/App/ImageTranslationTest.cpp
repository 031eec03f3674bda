// The image-translation use case over fakes of the recogniser, the region picker and the
// engine, with the real pipeline, renderer and overlay window: what it tells the user, what it
// puts on the clipboard and where it saves.

#include "app/App/ImageTranslation.hpp"
#include "app/UI/ImageTranslation/ImageOverlayWindowController.hpp"
#include "app/UI/ImageTranslation/PastedImageView.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/WorkerPool.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/ImageTranslation/RuleInpainter.hpp"
#include "core/Metrics/TranslationMetrics.hpp"
#include "core/Providers/TextRecognizer.hpp"
#include "platform/graphics/QtOverlayRenderer.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/ScriptedEngines.hpp"
#include "tests/support/TempDir.hpp"

#include <QPainter>
#include <QSignalSpy>
#include <QToolButton>

#include <sys/stat.h>

using namespace quillora;
using namespace std::chrono_literals;
using app::ImageOverlayWindowController;
using app::ImageTranslation;
using test::pumpUntil;

namespace {

// Two lines of recognised text with a fixed confidence.
struct FixedRecognizer final : TextRecognizer {
    // Decides how the result is drawn: at 0.9 the translation is painted in place, while a test
    // that sets 0.3 gets labels over the picture. Set it before the run starts.
    double confidence = 0.9;
    OCRResult recognize(const Bitmap& image, const std::optional<std::string>&, bool,
                        std::stop_token) const override {
        OCRResult r;
        r.imageSize = {double(image.width), double(image.height)};
        // The rectangles are fractions of the image. In a capture of 300 by 80, the first line
        // starts 15 pixels from the left and is 180 wide and 20 high.
        r.lines = {{"Open the file", Rect(0.05, 0.6, 0.6, 0.25), confidence, "en", std::nullopt},
                   {"Close", Rect(0.05, 0.15, 0.3, 0.25), confidence, "en", std::nullopt}};
        r.regions = std::vector<OCRRegion>{}; // lines as blocks
        return r;
    }
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>&) const override {
        // No language data is reported missing, so a run always goes on to recognition.
        return std::nullopt;
    }
};

// As large as the default region, 300 by 80, and evenly light. The size returns in the save test,
// where the written file is measured against it.
QImage capture() {
    QImage image(300, 80, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 245));
    return image;
}

class ImageTranslationTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base set-up only returns from that function, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        // The cache is shared by the whole process; emptying it lets a test expect a count of
        // zero.
        TranslationCache::shared().removeAll();
    }
    void TearDown() override {
        // The use case goes first because it points to the overlay and its callbacks capture this
        // fixture. Background threads are then awaited, and the objects marked for deferred
        // deletion are deleted last, as no event loop would do it between tests.
        flow.reset();
        overlay.dismiss(false);
        pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Replaces any use case built before, while the overlay and the recorded lists carry on. The
    // fakes answer at once on the calling thread, so much of a run's start is already visible when
    // start() returns.
    void build(bool withEngine = true) {
        ImageTranslation::Dependencies d;
        // The engine takes the script as it is now: a test that wants another script must replace
        // it before calling build().
        EnginePtr engine = withEngine ? std::make_shared<test::ScriptedEngine>(script) : nullptr;
        d.engine = [engine] { return engine; };
        d.ensureScreenRecording = [] { return true; };
        d.selectRegion = [this](app::ScreenRegionCompletion done) {
            ++selections;
            if (holdSelection) {
                heldSelection = std::move(done); // the user is still dragging
                return;
            }
            // The rectangle is read when the selection is asked for, so a test can move it between
            // two starts without building again.
            done(app::ScreenRegion{regionRect, capture()});
        };
        d.recognizer = recognizer;
        d.inpainter = std::make_shared<RuleInpainter>();
        d.renderer = std::make_shared<platform::QtOverlayRenderer>();
        d.fontName = platform::QtOverlayRenderer::defaultFontName;
        d.pool = &WorkerPool::shared();
        d.overlay = &overlay;
        d.copyToClipboard = [this](const std::string& text) { clipboard.push_back(text); };
        d.notify = [this](const std::string& text) { notices.push_back(text); };
        d.openModelMarket = [this] { ++marketOpened; };
        d.showAlert = [this](const app::ImageTranslationAlert& alert,
                             std::function<void()> action) {
            alerts.push_back(alert.objectName.toStdString());
            // Only the alert's name is kept. Running the action at once stands for a click, which
            // is how marketOpened is counted.
            if (action) action(); // the user presses the action button
        };
        d.openFile = [this](const QUrl& file) {
            opened.push_back(file.toLocalFile().toStdString());
            // False plays a desktop without a viewer, which sends the use case on to
            // chooseSaveFile.
            return viewerAvailable;
        };
        d.chooseSaveFile =
            [this](const QString& name,
                   std::function<void(std::optional<std::filesystem::path>)> chosen) {
                suggested.push_back(name.toStdString());
                chosen(dir / "chosen.png");
            };
        flow = std::make_unique<ImageTranslation>(std::move(d));
    }

    // The spy is made anew for each call, so a second run must present its own picture; an earlier
    // one does not count.
    bool runAndWaitForResult() {
        QSignalSpy presented(flow.get(), &ImageTranslation::presented);
        flow->start();
        return pumpUntil([&] { return presented.count() == 1; }, 30s);
    }

    std::shared_ptr<test::EngineScript> script =
        std::make_shared<test::EngineScript>([](const TranslationRequest& r) {
            // A text that begins with "1. " is a batch and gets two numbered answers; any other
            // text gets a single plain one.
            return test::ScriptedReply::text(r.text.rfind("1. ", 0) == 0 ? "1. 打开文件\n2. 关闭"
                                                                         : "译文");
        });
    std::shared_ptr<FixedRecognizer> recognizer = std::make_shared<FixedRecognizer>();
    Rect regionRect = app::ScreenCoordinates::fromQt(QRect(100, 100, 300, 80));
    ImageOverlayWindowController overlay;
    // Declared after the overlay it points to, and so destroyed before it.
    std::unique_ptr<ImageTranslation> flow;
    std::vector<std::string> clipboard, notices, alerts, opened, suggested;
    int selections = 0, marketOpened = 0;
    bool holdSelection = false;
    // The completion a held selection was given. The test calls it later to play the end of the
    // drag.
    app::ScreenRegionCompletion heldSelection;
    bool viewerAvailable = true;
    test::TempDir dir;
};

} // namespace

TEST_F(ImageTranslationTest, withoutAnEngineItPointsToTheModelMarketAndSelectsNothing) {
    build(false);
    flow->start();
    // Nothing is pumped before this check: the missing engine is noticed inside start(), before a
    // region is asked for.
    EXPECT_EQ(alerts, std::vector<std::string>{"imageTranslationNoEngine"});
    EXPECT_EQ(marketOpened, 1);
    EXPECT_EQ(selections, 0);
    EXPECT_NE(ImageTranslation::noEngineAlert("Ctrl+Alt+Shift+S")
                  .text.toStdString()
                  .find("按 Ctrl+Alt+Shift+S 即可"),
              std::string::npos);
}

TEST_F(ImageTranslationTest, aResultDrawnInPlaceLeavesTheClipboardToTheCopyButton) {
    build();
    ASSERT_TRUE(runAndWaitForResult());
    // Both lines travel in one call, numbered in the recogniser's order.
    EXPECT_EQ(script->texts(), std::vector<std::string>{"1. Open the file\n2. Close"});
    EXPECT_TRUE(clipboard.empty());
    EXPECT_TRUE(notices.empty());
    ASSERT_NE(overlay.resultView(), nullptr);
    overlay.resultView()->copyButton()->click();
    EXPECT_EQ(clipboard, std::vector<std::string>{"打开文件\n关闭"});

    // The batch goes to the engine itself each time: nothing is cached or counted for it.
    const std::size_t events = TranslationMetrics::shared().recentEvents().size();
    ASSERT_TRUE(runAndWaitForResult());
    // Two calls for the same text show that the second run was not served from the cache. Metrics
    // are shared by the process, so their count is compared with the one before the run, not with
    // zero.
    EXPECT_EQ(script->texts().size(), 2u);
    EXPECT_EQ(TranslationCache::shared().count(), 0);
    EXPECT_EQ(TranslationMetrics::shared().recentEvents().size(), events);
}

// The copy is only logged: the labels over the picture are what the user sees.
TEST_F(ImageTranslationTest, aResultDrawnAsLabelsPutsSourceAndTranslationOnTheClipboardAndLogsIt) {
    recognizer->confidence = 0.3; // too uncertain to paint anything out
    build();
    // The capture has to be in place before the run, since the fallback to labels is reported in
    // the log and not through a notice.
    test::ScopedLogCapture log;
    ASSERT_TRUE(runAndWaitForResult());
    EXPECT_EQ(clipboard, std::vector<std::string>{"Open the file → 打开文件\nClose → 关闭"});
    EXPECT_TRUE(notices.empty());
    EXPECT_NE(log.sink().allText().find("原图翻译已降级（sideBySide），译文已复制到剪贴板"),
              std::string::npos)
        << log.sink().allText();
}

TEST_F(ImageTranslationTest, copyAndLabelTextsLeaveOutBlankTranslations) {
    // Two of the four translations are blank, one of white space and one empty. "丁 " is kept with
    // its trailing space: blank entries are dropped, but the others are not trimmed.
    const std::vector<ImageTranslateRegion> regions = {
        {{}, "a", "甲", 1, 0}, {{}, "b", " \t", 1, 0}, {{}, "c", "", 1, 0}, {{}, "d", "丁 ", 1, 0}};
    EXPECT_EQ(ImageTranslation::copyText(regions), "甲\n丁 ");
    EXPECT_EQ(ImageTranslation::degradedText(regions), "a → 甲\nd → 丁 ");
    // With nothing left to copy the text is empty, without a stray line break.
    EXPECT_EQ(ImageTranslation::copyText({{{}, "b", " ", 1, 0}}), "");
}

TEST_F(ImageTranslationTest, savesAPrivatePNGForTheViewerOrWhereTheUserChoosesWithoutOne) {
    build();
    ASSERT_TRUE(runAndWaitForResult());
    QSignalSpy saved(flow.get(), &ImageTranslation::saved);
    overlay.resultView()->saveButton()->click();
    // Clicked again at once, so the names must differ even for saves made in quick succession.
    overlay.resultView()->saveButton()->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0], opened[1]) << "two saves share a file";
    struct stat info {};
    ASSERT_EQ(::stat(opened[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(saved.count(), 2);

    // With the viewer refusing, the save goes to the chosen path instead, and still counts as one
    // more saved signal, the third.
    viewerAvailable = false;
    overlay.resultView()->saveButton()->click();
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_EQ(suggested[0].rfind(ImageTranslation::filePrefix, 0), 0u);
    ASSERT_EQ(saved.count(), 3);
    const std::filesystem::path chosen = dir / "chosen.png";
    EXPECT_EQ(saved.back().at(0).toString().toStdString(), chosen.string());
    ASSERT_EQ(::stat(chosen.c_str(), &info), 0);
    // A file placed by the user's own choice is as private as one made for the viewer.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(QImage(QString::fromStdString(chosen.string())).size(), QSize(300, 80));
    EXPECT_EQ(overlay.state(), ImageOverlayWindowController::State::showing);
}

TEST_F(ImageTranslationTest, aNewerRunSupersedesOneStillWaitingForItsEngine) {
    build();
    script->hold();
    QSignalSpy presented(flow.get(), &ImageTranslation::presented);
    QSignalSpy failed(flow.get(), &ImageTranslation::failed);
    flow->start();
    // The first run must have reached the engine before the second starts; otherwise it could be
    // dropped earlier and the second call awaited below would never come.
    ASSERT_TRUE(script->waitForCalls(1, 10s));
    // The user starts again on another region while the first still waits.
    regionRect = app::ScreenCoordinates::fromQt(QRect(500, 300, 300, 80));
    flow->start();
    // The region is delivered inside start(), so the overlay already shows the new run as loading.
    EXPECT_EQ(overlay.state(), ImageOverlayWindowController::State::loading);
    ASSERT_TRUE(script->waitForCalls(2, 10s));
    script->release();
    ASSERT_TRUE(pumpUntil([&] { return presented.count() == 1; }, 30s));
    // Once the threads have ended and their posted events are handled, a late report from the
    // first run would have arrived. Only then do the counts below prove that it stayed silent.
    pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s);
    QCoreApplication::processEvents();
    EXPECT_EQ(presented.count(), 1);
    EXPECT_EQ(failed.count(), 0) << "the superseded run reported its stop";
    EXPECT_EQ(script->cancelledCalls(), 1);
    // The window lies over the second region, so the one picture presented belongs to the newer
    // run.
    EXPECT_EQ(overlay.window()->geometry(), QRect(500, 300, 300, 80));
}

TEST_F(ImageTranslationTest, aNewStartDropsThePreviousRunWhileTheUserDragsTheNewRegion) {
    build();
    script->hold();
    QSignalSpy presented(flow.get(), &ImageTranslation::presented);
    QSignalSpy failed(flow.get(), &ImageTranslation::failed);
    flow->start();
    ASSERT_TRUE(script->waitForCalls(1, 10s));
    // From here the picker keeps its completion, so the next start() returns with the selection
    // still open.
    holdSelection = true;
    flow->start();
    // The first run's engine answers while the user is still dragging.
    script->release();
    // With every background thread finished, the first run's outcome can only be waiting in the
    // event queue, which the next line empties.
    ASSERT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 20s));
    QCoreApplication::processEvents();
    EXPECT_EQ(presented.count(), 0) << "the previous run's picture appeared over the drag";
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(overlay.resultView(), nullptr);
    EXPECT_EQ(script->cancelledCalls(), 1);

    // The new region, once chosen, is translated as usual.
    ASSERT_TRUE(heldSelection);
    regionRect = app::ScreenCoordinates::fromQt(QRect(500, 300, 300, 80));
    heldSelection(app::ScreenRegion{regionRect, capture()});
    // The same spy is still in use: its count goes from 0 to 1 only through the region just
    // delivered.
    ASSERT_TRUE(pumpUntil([&] { return presented.count() == 1; }, 30s));
    EXPECT_EQ(overlay.window()->geometry(), QRect(500, 300, 300, 80));
}

TEST_F(ImageTranslationTest, aRefusedTranslationShowsTheFailureAndNoPicture) {
    // Swapped before build(), because the engine keeps the script it is given there.
    script = std::make_shared<test::EngineScript>([](const TranslationRequest&) {
        return test::ScriptedReply::failure(CloudEngineError::consentDenied());
    });
    build();
    QSignalSpy failed(flow.get(), &ImageTranslation::failed);
    flow->start();
    ASSERT_TRUE(pumpUntil([&] { return failed.count() == 1; }, 30s));
    EXPECT_EQ(alerts, std::vector<std::string>{"imageTranslationFailed"});
    EXPECT_NE(failed[0][0].toString().toStdString().find("已取消本次云端请求"), std::string::npos);
    // A refusal ends the run after the one batch; the lines are not sent again one by one.
    EXPECT_EQ(script->texts().size(), 1u);
    EXPECT_TRUE(clipboard.empty());
    EXPECT_EQ(overlay.resultView(), nullptr);
}

// Runs whose use case goes while they recognise, translate or compose never reach it: their
// outcome is dropped on the interface thread. Many rounds, so that the end of the use case
// falls on every step of a run.
TEST_F(ImageTranslationTest, runsWhoseUseCaseGoesWhileTheyRunNeverReachIt) {
    // The conditions below depend on the round modulo 2, 3, 7 and 5, so their combinations repeat
    // after 210 rounds and 400 cover them all. Round 42, for example, starts twice, handles events
    // and then pumps for 2 ms before the use case goes.
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds; ++round) {
        build();
        flow->start();
        if (round % 2 == 0) flow->start(); // a new start supersedes the run just begun
        if (round % 3 == 0) QCoreApplication::processEvents();
        if (round % 7 == 0) pumpUntil([] { return false; }, std::chrono::milliseconds(round % 5));
        // Destroyed without waiting, so background threads may still be at work on its run when
        // the next round builds a new one.
        flow.reset();
        overlay.dismiss(false);
    }
    // The outcomes of all rounds are let in before the check. One that still reached a use case
    // could have raised an alert.
    EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 60s));
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts.empty());
}
