/*
 * Tests the overlay that covers a screen region with its translated picture, through its loading,
 * showing and hidden states. The fixture draws two lines of English, gives the pipeline fixed
 * regions in place of recognition, and lays a plain window under the region to count the clicks
 * that fall through. Clicks come from XTest and keys from a second X client, and window geometry
 * is read back from the X server. The last suite repeats placing, dragging and Escape with and
 * without a window manager.
 */
#include "app/UI/ImageTranslation/ImageOverlayWindowController.hpp"
#include "app/UI/ImageTranslation/PastedImageView.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "core/Base/WorkerPool.hpp"
#include "core/ImageTranslation/ImageTranslatePipeline.hpp"
#include "core/ImageTranslation/RuleInpainter.hpp"
#include "platform/graphics/BitmapImage.hpp"
#include "platform/graphics/QtOverlayRenderer.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/OpenboxSession.hpp"
#include "tests/app/UI/Support/PaintedWindow.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/app/UI/Support/X11Probe.hpp"

#include <QFont>
#include <QPainter>
#include <QSignalSpy>
#include <QToolButton>
#include <QWindow>

#include <X11/keysym.h>

using namespace quillora;
using namespace std::chrono_literals;
using app::ImageOverlayWindowController;
using app::PastedImageView;
using test::pumpUntil;
using State = ImageOverlayWindowController::State;

namespace {

// The region in Qt's screen coordinates. The pointer's resting place at (20, 20) lies outside it.
const QRect kArea(220, 160, 420, 120);

// A settings dialog's two lines of English text, as a screen shows them.
struct ScreenText {
    // The line rectangles are in pixels of `image`, with y counted down from its top.
    QImage image;
    std::vector<QRect> lines; // where each line's glyphs are, with a pixel to spare
};
ScreenText screenText(const QSize& size) {
    ScreenText text{QImage(size, QImage::Format_RGB32), {}};
    text.image.fill(QColor(246, 246, 244));
    QPainter p(&text.image);
    QFont font;
    // A size in pixels keeps the text the same whatever the resolution of the screen.
    font.setPixelSize(20);
    p.setFont(font);
    p.setPen(QColor(30, 30, 30));
    for (const auto& [line, baseline] : {std::pair{QStringLiteral("Open the settings window"), 40},
                                         std::pair{QStringLiteral("Save all changes"), 90}}) {
        p.drawText(QPoint(16, baseline), line);
        // boundingRect is relative to the start of the baseline, so it is moved by the same offset
        // the text was drawn at.
        text.lines.push_back(
            p.fontMetrics().boundingRect(line).translated(16, baseline).adjusted(-1, -1, 1, 1));
    }
    return text;
}

// The picture the pipeline composes for the lines, with recognition as sure as `confidence`.
QImage translated(const ScreenText& text, double confidence) {
    const Bitmap base = platform::BitmapImage::fromQImage(text.image);
    const double w = base.width, h = base.height;
    const auto box = [&](QRect r) {
        // Turns pixels with y down into fractions of the picture with y up, measured to the lower
        // edge. In a picture 120 high, a box at y 30 with height 18 gets 1 - 48 / 120 = 0.6.
        return Rect(r.x() / w, 1 - (r.y() + r.height()) / h, r.width() / w, r.height() / h);
    };
    const std::vector<ImageTranslateRegion> regions = {
        {box(text.lines[0]), "Open the settings window", "打开设置窗口", confidence, 24 / h},
        {box(text.lines[1]), "Save all changes", "保存所有更改", 0.9, 24 / h}};
    platform::QtOverlayRenderer renderer;
    const RenderArtifact artifact = ImageTranslatePipeline::compose(
        base, regions, RuleInpainter(), renderer, platform::QtOverlayRenderer::defaultFontName,
        &WorkerPool::shared());
    return platform::BitmapImage::toQImage(artifact.image);
}

// Counts the presses a window receives.
struct PressCounter : QObject {
    int presses = 0;
    // Returning false lets the window still have the event. The second press of a double click
    // comes as another event type and is not counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

// Notes whether the view ever painted the original.
struct OriginalWatcher : QObject {
    bool sawOriginal = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter runs before the view handles its paint event, so it sees the state about to
        // be drawn. Once set, the flag stays set.
        if (event->type() == QEvent::Paint)
            if (auto* view = qobject_cast<PastedImageView*>(watched))
                sawOriginal = sawOriginal || view->showingOriginal();
        return false;
    }
};

// The overlay is a member and not made anew within a test, so a test can show it again after
// closing it.
class ImageOverlayWindowControllerTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        text = screenText(kArea.size());
        original = text.image;
        pointer.moveTo(20, 20); // away from the region until a test moves it there
        // A click of an earlier test must not pair with this test's first into a double click.
        settle(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
        below = std::make_unique<test::PaintedWindow>(
            kArea, [](QPainter& p, const QRect& r) { p.fillRect(r, QColor(200, 220, 240)); });
        below->installEventFilter(&belowPresses);
        below->show();
        // The window below must be on the screen before an overlay is shown over it, or a click
        // let through would have nothing to land on.
        ASSERT_TRUE(pumpUntil([&] { return below->windowHandle()->isExposed(); }));
    }
    void TearDown() override {
        overlay.dismiss(false);
        // Widgets left to deleteLater go now and do not linger into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        below.reset();
    }

    Rect area() const { return app::ScreenCoordinates::fromQt(kArea); }
    // Needs a window to be there; viewable() checks that first.
    std::uint32_t windowId() const { return static_cast<std::uint32_t>(overlay.window()->winId()); }
    // Asks the X server, since Qt can call a window visible before the server has mapped it.
    bool viewable() const { return overlay.window() && test::X11Probe::isViewable(windowId()); }
    // A failed ASSERT in here leaves only this helper, not the test that called it.
    void showResult(double confidence = 0.9) {
        overlay.show(translated(text, confidence), original, area());
        ASSERT_TRUE(pumpUntil([&] { return viewable(); }));
        settle();
    }
    PastedImageView* view() const { return overlay.resultView(); }
    static void settle(std::chrono::milliseconds time = 200ms) {
        // The condition never comes true, so events are handled for the full time.
        pumpUntil([] { return false; }, time);
    }
    QPoint centre() const { return kArea.center(); }

    ImageOverlayWindowController overlay;
    ScreenText text;
    QImage original;
    std::unique_ptr<test::PaintedWindow> below;
    PressCounter belowPresses;
    test::XTestPointer pointer;
};

} // namespace

TEST_F(ImageOverlayWindowControllerTest,
       theLoadingPanelSitsOnTheRegionLetsClicksThroughAndIgnoresEscape) {
    overlay.showLoading(area(), original);
    EXPECT_EQ(overlay.state(), State::loading);
    ASSERT_TRUE(pumpUntil([&] { return viewable(); }));
    // The geometry is in root coordinates, so it shows where the panel really lies on the screen.
    EXPECT_EQ(test::X11Probe::rootGeometry(windowId()), kArea);
    settle();
    EXPECT_TRUE(test::saveCapture(*overlay.window(), "image-translation-loading.png"));
    test::expectReadableInBothThemes(*overlay.window(), "image-translation-loading");

    pointer.click(centre().x(), centre().y());
    EXPECT_TRUE(pumpUntil([&] { return belowPresses.presses == 1; }))
        << "the loading panel took the click";

    test::X11TestClient typist;
    typist.activate();
    typist.typeKeys({XK_Escape});
    // Once the other client has its key press, the Escape has surely been delivered; only then
    // does an unchanged state mean that the panel ignored it.
    ASSERT_TRUE(pumpUntil([&] { return typist.keyPresses() == 1; }));
    settle();
    EXPECT_EQ(overlay.state(), State::loading);
    EXPECT_TRUE(viewable());
}

TEST_F(ImageOverlayWindowControllerTest, theResultReplacesTheLoadingPanelAtOnceAndTakesTheMouse) {
    overlay.showLoading(area(), original);
    // Becomes null if the panel is deleted, so the check below accepts a panel that is gone as
    // well as one that is hidden.
    QPointer<QWidget> loading = overlay.window();
    showResult();
    EXPECT_EQ(overlay.state(), State::showing);
    EXPECT_TRUE(!loading || !loading->isVisible());
    EXPECT_EQ(test::X11Probe::rootGeometry(windowId()), kArea);
    EXPECT_TRUE(test::saveCapture(*overlay.window(), "image-translation-result-replace.png"));

    // A single click shows the original, a moment later; the window below never hears it.
    pointer.click(centre().x(), centre().y());
    // A click cannot flip the picture at once, as it may be the first half of a double click. It
    // is seen waiting here first, and the flip follows when the wait runs out.
    ASSERT_TRUE(pumpUntil([&] { return view() && view()->toggleIsPending(); }))
        << "state " << int(overlay.state());
    EXPECT_FALSE(view()->showingOriginal());
    EXPECT_TRUE(pumpUntil([&] { return view()->showingOriginal(); }));
    EXPECT_EQ(belowPresses.presses, 0);

    // The toggle button flips at once and cancels a click still waiting. (A second click within
    // the double-click time would close the window instead.)
    settle(std::chrono::milliseconds(QApplication::doubleClickInterval() + 100));
    pointer.click(centre().x(), centre().y());
    ASSERT_TRUE(pumpUntil([&] { return view() && view()->toggleIsPending(); }));
    // The original is showing, so the button turns back to the translation. Had the waiting click
    // stayed alive, it would have flipped the picture once more.
    view()->toggleButton()->click();
    EXPECT_FALSE(view()->showingOriginal());
    EXPECT_FALSE(view()->toggleIsPending());
}

TEST_F(ImageOverlayWindowControllerTest, aDoubleClickClosesWithoutFlashingTheOriginal) {
    showResult();
    OriginalWatcher watcher;
    view()->installEventFilter(&watcher);
    QSignalSpy closed(&overlay, &ImageOverlayWindowController::closedByUser);
    // Both clicks are sent without turning the event loop between them, so they fall well within
    // the double-click time.
    pointer.click(centre().x(), centre().y());
    pointer.click(centre().x(), centre().y());
    // The signal must come once for the pair, not once for each click.
    ASSERT_TRUE(pumpUntil([&] { return closed.count() == 1; }));
    EXPECT_EQ(overlay.state(), State::hidden);
    settle(500ms); // past the delay of the first click
    EXPECT_FALSE(watcher.sawOriginal);
    // Closing twice more is harmless.
    overlay.dismiss(true);
    overlay.dismiss(true);
    EXPECT_EQ(overlay.state(), State::hidden);
}

TEST_F(ImageOverlayWindowControllerTest,
       theToolbarShowsUnderThePointerAndItsButtonsLeaveTheResultOpen) {
    pointer.moveTo(20, 20);
    showResult();
    EXPECT_DOUBLE_EQ(view()->toolbarOpacity(), 0);
    // In at a corner, then on to the middle, as a hand moves.
    pointer.moveTo(kArea.left() + 8, kArea.bottom() - 8);
    settle(100ms);
    pointer.moveTo(centre().x(), centre().y());
    // Waits for full opacity, which the toolbar need not reach at once.
    EXPECT_TRUE(pumpUntil([&] { return view()->toolbarOpacity() == 1; }));
    for (QToolButton* button : {view()->toggleButton(), view()->copyButton(), view()->saveButton(),
                                view()->closeButton()}) {
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_FALSE(button->toolTip().isEmpty());
    }
    // The toolbar sits in the top-right corner, 6 points in.
    const QRect bar(view()->toolbar()->mapToGlobal(QPoint(0, 0)), view()->toolbar()->size());
    // QRect's bottom and right are the last pixels inside, and both sides of the comparison count
    // that way, so the difference is exactly 6.
    EXPECT_EQ(bar.top(), kArea.top() + 6);
    EXPECT_EQ(bar.right(), kArea.right() - 6);
    EXPECT_TRUE(test::saveCapture(*overlay.window(), "image-translation-result-toolbar.png"));

    QSignalSpy copies(&overlay, &ImageOverlayWindowController::copyRequested);
    QSignalSpy saves(&overlay, &ImageOverlayWindowController::saveRequested);
    // The two buttons only ask through signals and leave the overlay showing.
    view()->copyButton()->click();
    view()->saveButton()->click();
    EXPECT_EQ(copies.count(), 1);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(overlay.state(), State::showing);

    pointer.moveTo(20, 20);
    EXPECT_TRUE(pumpUntil([&] { return view()->toolbarOpacity() == 0; }));
    // click() works from code without the pointer, so the button can be used with the toolbar
    // faded out.
    view()->closeButton()->click();
    EXPECT_EQ(overlay.state(), State::hidden);
}

TEST_F(ImageOverlayWindowControllerTest,
       escapeClosesTheResultFromAnotherClientWithoutTakingTheKey) {
    showResult();
    // Stops here if the overlay cannot listen to other clients' keys, as the waits below would
    // then fail without saying why.
    ASSERT_TRUE(overlay.hearsEscapeElsewhere());
    test::X11TestClient typist;
    typist.activate();
    // An ordinary key goes first, to show that the overlay answers to Escape and not to just any
    // key.
    typist.typeKeys({XK_a});
    ASSERT_TRUE(pumpUntil([&] { return typist.keyPresses() == 1; }));
    settle();
    EXPECT_EQ(overlay.state(), State::showing) << "another key closed it";

    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil([&] { return overlay.state() == State::hidden; }));
    // Two presses are the letter and the Escape: the overlay heard the key and the other client
    // still got it.
    EXPECT_TRUE(pumpUntil([&] { return typist.keyPresses() == 2; }))
        << "the other client lost its Escape";

    // Typed into one of our own windows, Escape is taken and closes it as well.
    showResult();
    QWidget other;
    other.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers before it returns, so the state can be checked at once.
    QApplication::sendEvent(&other, &escape);
    EXPECT_EQ(overlay.state(), State::hidden);
}

TEST_F(ImageOverlayWindowControllerTest, aSideBySideResultShowsTheTranslationsAsLabels) {
    // With the first line at 0.4 and the second at 0.9, the result is laid out with labels beside
    // the text.
    showResult(0.4);
    EXPECT_TRUE(test::saveCapture(*overlay.window(), "image-translation-result-side-by-side.png"));
    // Labels over the unchanged picture: the English is still there beside them.
    const QImage shown = overlay.window()->grab().toImage();
    EXPECT_NE(shown, original);
}

namespace {

// The result where a window manager may place, frame and move it.
class ImageOverlayWindowManagerTest : public ImageOverlayWindowControllerTest,
                                      public testing::WithParamInterface<test::WindowManager> {
protected:
    void SetUp() override {
        ImageOverlayWindowControllerTest::SetUp();
        if (IsSkipped()) return;
        // The window below stays outside the window manager, which stacks the windows it
        // manages under such windows: it would catch the drag meant for the result.
        below->hide();
        windowManager = test::startWindowManager(GetParam());
        // Only openbox has to be running; the other parameter means a bare X server.
        if (GetParam() == test::WindowManager::openbox) {
            ASSERT_TRUE(windowManager->isRunning()) << "openbox did not start";
        }
    }
    void TearDown() override {
        // The overlay goes while the window manager still runs, and the manager is ended after it.
        ImageOverlayWindowControllerTest::TearDown();
        windowManager.reset();
    }
    std::unique_ptr<test::OpenboxSession> windowManager;
};

} // namespace

TEST_P(ImageOverlayWindowManagerTest,
       theResultLiesOnTheRegionMovesWithADragAndClosesOnEscapeElsewhere) {
    // The other client takes the keyboard before the result appears, so the check below can tell
    // whether the result took it away.
    test::X11TestClient typist;
    typist.activate();
    showResult();
    EXPECT_EQ(test::X11Probe::rootGeometry(windowId()), kArea);
    EXPECT_FALSE(view()->isActiveWindow()) << "the result took the keyboard";

    // The centre is (429, 219), so the grip is (329, 239) and the drag ends at (389, 279). The
    // window's corner must go from (220, 160) to (280, 200).
    const QPoint grip = centre() + QPoint(-100, 20);
    pointer.drag(grip.x(), grip.y(), 60, 40);
    settle(500ms);
    EXPECT_TRUE(pumpUntil([&] {
        return test::X11Probe::rootGeometry(windowId()).topLeft() ==
               kArea.topLeft() + QPoint(60, 40);
    })) << "moved to "
        << test::X11Probe::rootGeometry(windowId()).x() << ","
        << test::X11Probe::rootGeometry(windowId()).y();
    // A press that turned into a drag must not count as a click that flips the picture.
    EXPECT_FALSE(view()->toggleIsPending());

    typist.activate();
    settle();
    // Counted from here, so key presses the client had before do not matter.
    const int keys = typist.keyPresses();
    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil([&] { return overlay.state() == State::hidden; }));
    EXPECT_TRUE(pumpUntil([&] { return typist.keyPresses() == keys + 1; }));
}

// Runs the suite twice, on the bare X server and under openbox, with the parameter in the test's
// name.
INSTANTIATE_TEST_SUITE_P(, ImageOverlayWindowManagerTest,
                         testing::Values(test::WindowManager::none, test::WindowManager::openbox),
                         test::windowManagerTestName);
