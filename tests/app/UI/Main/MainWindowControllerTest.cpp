/*
 * Drives a MainWindowController on an X display and checks how its window is made, placed,
 * focused, resized, pinned and closed. The fixture builds the controller on a defaults file in a
 * temporary directory and catches the hooks handed to the content factory, so a test can act as
 * the content by calling them. What the controller remembers is read back through those defaults,
 * either right after close() or by polling with pumpUntil, since focus, moves and delayed saves
 * need the event loop to turn. Some tests build a further controller on the same defaults to stand
 * for the next launch.
 */
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainWindowGeometry.hpp"
#include "app/UI/WindowPresentation/EscapeKey.hpp"
#include "app/UI/WindowPresentation/RectText.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"
#include "core/Config/UserDefaults.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/support/TempDir.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <X11/keysym.h>

#include <memory>
#include <optional>

using namespace quillora;
using namespace quillora::app;
using quillora::test::pumpUntil;

namespace {

// Counts the key presses a window's widgets receive.
class KeyCounter final : public QObject {
public:
    int escapes = 0;

protected:
    // Returns false so the event still travels on to the watched widget. Only KeyPress is counted,
    // so the matching release does not add a second one.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++escapes;
        return false;
    }
};

class MainWindowControllerTest : public quillora::test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base SetUp ends only that function, so this one has to return by itself
        // before it builds anything for a test that will not run.
        if (IsSkipped()) return;
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
    }
    void TearDown() override {
        // The controller was given *defaults, so it goes first, while the defaults and their
        // directory still exist. Events it left queued are run before the fixture goes.
        controller.reset();
        QCoreApplication::processEvents();
    }

    // A controller whose content is a line edit standing in for the translator view.
    MainWindowController& makeController() {
        // The new controller is built before the assignment destroys the one held so far, so a
        // second call briefly has both alive. A test that needs the first one gone calls
        // controller.reset() beforehand.
        controller = std::make_unique<MainWindowController>(
            *defaults, [this](MainWindowController::ContentHooks h) {
                // hooks and input are set only when the controller runs this factory, so tests use
                // them after show(). The content of a second controller overwrites them, and they
                // then belong to the newest one.
                hooks = std::move(h);
                ++contentsMade;
                auto* content = new QWidget;
                auto* layout = new QVBoxLayout(content);
                input = new QLineEdit;
                layout->addWidget(input);
                return content;
            });
        return *controller;
    }

    bool panelFocused() const {
        return controller->panel() &&
               QGuiApplication::focusWindow() == controller->panel()->windowHandle();
    }

    // Shows the window and waits until the X server has given it the focus.
    void showFocused() {
        controller->show();
        ASSERT_TRUE(pumpUntil([&] { return panelFocused(); })) << "main window never got focus";
    }

    // A second top-level window of the program (a dialog, a recorder), focused.
    std::unique_ptr<QLineEdit> focusedOtherWindow() {
        auto other = std::make_unique<QLineEdit>();
        other->setWindowTitle(QStringLiteral("other"));
        other->setGeometry(20, 20, 200, 40);
        other->show();
        other->activateWindow();
        // An ASSERT macro returns without a value, which a function returning the window does not
        // allow. A failure is recorded here and the caller still gets its window.
        EXPECT_TRUE(pumpUntil([&] {
            return QGuiApplication::focusWindow() == other->windowHandle();
        })) << "second window never got focus";
        return other;
    }

    std::optional<Rect> savedFrame() const {
        // Read from the stored defaults and not from the controller, so a test sees what a later
        // controller would be given. The rectangle has its y axis pointing up and has to pass
        // through ScreenCoordinates::toQt before it is compared with a widget's geometry.
        const auto text = defaults->string(MainWindowController::savedFrameKey);
        if (!text) return std::nullopt;
        return RectText::parse(*text);
    }

    quillora::test::TempDir dir{"quillora-main-window"};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MainWindowController> controller;
    MainWindowController::ContentHooks hooks;
    QLineEdit* input = nullptr;
    int contentsMade = 0;
};

TEST_F(MainWindowControllerTest, makesTheWindowOnceAndKeepsItsContentAcrossClose) {
    auto& c = makeController();
    EXPECT_EQ(c.panel(), nullptr);
    c.close(); // nothing to close yet
    c.show();
    MainPanel* panel = c.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(c.isShown());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The text marks this particular content: finding it again after the close shows that the
    // widgets were kept and not rebuilt.
    input->setText(QStringLiteral("你好"));

    // The content's hook hides the window within the call, so the check needs no event loop turn
    // in between.
    hooks.onClose();
    EXPECT_FALSE(c.isShown());
    c.show();
    c.show();
    EXPECT_EQ(c.panel(), panel);
    EXPECT_EQ(contentsMade, 1);
    EXPECT_EQ(input->text(), QStringLiteral("你好"));
    EXPECT_TRUE(c.isShown());

    // No compositor on the test server: the window is opaque with its corners cut by a mask.
    EXPECT_FALSE(panel->isTranslucent());
    EXPECT_FALSE(panel->mask().isEmpty());
    EXPECT_FALSE(panel->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(panel->mask().contains(QPoint(panel->width() / 2, panel->height() / 2)));
    EXPECT_TRUE(panel->grab().save(
        quillora::test::screenshotFile(QStringLiteral("main-window-placeholder-opaque.png"))));
}

TEST_F(MainWindowControllerTest, firstShowWithoutSavedFrameCentresAboveTheMiddle) {
    auto& c = makeController();
    c.show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The vertical check adds half the height itself because QRect::center() rounds to whole
    // pixels. On a screen 768 high starting at 0 the middle is 384, the window's middle belongs at
    // 344 and its top edge at 144.
    const QRect frame = c.panel()->geometry();
    EXPECT_EQ(frame.size(), QSize(420, 400));
    EXPECT_EQ(frame.center().x(), screen.center().x());
    // 40 points above the middle in Qt's downward y.
    EXPECT_NEAR(frame.y() + frame.height() / 2.0, screen.y() + screen.height() / 2.0 - 40, 1);
}

TEST_F(MainWindowControllerTest, frameRoundTripsThroughTheDefaults) {
    const Rect visible = ScreenCoordinates::visibleFrames().front();
    struct Case {
        std::string saved;
        std::optional<Rect> restored; // absent: centred at the default size
        const char* what;
    };
    // The text is origin, then size, with y upwards, so 5000 lies above the screen. In the fourth
    // case the right edge is at -470 + 500 = 30: a strip would still show on a screen starting at
    // 0, yet the frame is refused.
    const Case cases[] = {
        {"{{100, 120}, {500, 450}}", Rect(100, 120, 500, 450), "normal"},
        {"{{-2000, 150}, {500, 450}}", std::nullopt, "off the left: centred"},
        {"{{300, 5000}, {500, 450}}", std::nullopt, "above the top: centred"},
        {"{{-470, 150}, {500, 450}}", std::nullopt, "30 points on the screen: centred"},
        {"{{oops", std::nullopt, "malformed: centred"},
        {"{{100, 120}, {100, 450}}", std::nullopt, "too narrow: centred"},
    };
    const Size standard{420, 400};
    const Rect centred(MainWindowGeometry::centredOrigin(standard, visible), standard);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The frame has to be in the defaults before the window is first shown. Each case
        // overwrites what the previous controller saved when it closed.
        defaults->set(DefaultsValue(k.saved), MainWindowController::savedFrameKey);
        auto& c = makeController();
        c.show();
        const Rect got = ScreenCoordinates::fromQt(c.panel()->geometry());
        EXPECT_EQ(got, k.restored.value_or(centred)) << RectText::format(got);
        // Whatever was restored is what the next launch reads.
        c.close();
        ASSERT_TRUE(savedFrame());
        EXPECT_EQ(*savedFrame(), got);
    }
}

TEST_F(MainWindowControllerTest, movingTheWindowRewritesTheSavedFrame) {
    auto& c = makeController();
    c.show();
    c.panel()->move(150, 90);
    ASSERT_TRUE(pumpUntil([&] {
        const auto saved = savedFrame();
        return saved && ScreenCoordinates::toQt(*saved).topLeft() == QPoint(150, 90);
    }));

    // The next launch opens where the user left it.
    controller.reset();
    // The first controller is destroyed by now, so the position can only have come through the
    // defaults.
    auto& again = makeController();
    again.show();
    EXPECT_EQ(again.panel()->geometry().topLeft(), QPoint(150, 90));
}

TEST_F(MainWindowControllerTest, aDragIsSavedOnceItRestsAndAtOnceOnCloseOrTeardown) {
    auto& c = makeController();
    c.show();
    c.panel()->move(150, 90);
    ASSERT_TRUE(pumpUntil([&] { return c.panel()->geometry().topLeft() == QPoint(150, 90); }));
    QCoreApplication::processEvents();
    int writes = 0;
    auto counting = defaults->observe(MainWindowController::savedFrameKey,
                                      [&](const std::string&) { ++writes; });
    // A drag and the height changes of streaming results: hundreds of events in a row.
    for (int i = 0; i < 300; ++i) {
        // sendEvent delivers at once and the event loop does not turn inside this loop, so no
        // timer can fire between the events. The window itself stays at (150, 90), and the 600
        // events must end in a single write.
        QMoveEvent move(QPoint(150, 90), QPoint(149, 90));
        QCoreApplication::sendEvent(c.panel(), &move);
        QResizeEvent resize(c.panel()->size(), c.panel()->size());
        QCoreApplication::sendEvent(c.panel(), &resize);
    }
    EXPECT_EQ(writes, 0) << "nothing is saved while the window is still moving";
    ASSERT_TRUE(pumpUntil([&] { return writes > 0; }));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(ScreenCoordinates::toQt(*savedFrame()).topLeft(), QPoint(150, 90));

    // Closing saves the frame there and then, and a closed window that moves no more writes
    // nothing again.
    c.panel()->move(170, 100);
    ASSERT_TRUE(pumpUntil([&] { return c.panel()->geometry().topLeft() == QPoint(170, 100); }));
    c.close();
    EXPECT_EQ(ScreenCoordinates::toQt(*savedFrame()).topLeft(), QPoint(170, 100));
    const int afterClose = writes;
    c.show();
    c.close();
    EXPECT_EQ(writes, afterClose) << "an unchanged frame is not written again";

    // A move the program ends before it rested is still saved.
    c.show();
    c.panel()->move(190, 110);
    ASSERT_TRUE(pumpUntil([&] { return c.panel()->geometry().topLeft() == QPoint(190, 110); }));
    controller.reset();
    EXPECT_EQ(ScreenCoordinates::toQt(*savedFrame()).topLeft(), QPoint(190, 110));
}

TEST_F(MainWindowControllerTest, fitsItsHeightToTheResultsWithTheTopEdgeFixed) {
    auto& c = makeController();
    c.adjustHeight(500, 300); // no window yet: nothing
    EXPECT_EQ(c.panel(), nullptr);
    c.show();
    c.panel()->setGeometry(100, 50, 420, 400);
    const int visible = c.panel()->screen()->availableGeometry().height();

    // The numbers match growth by the difference of the two arguments: 400 + (500 - 300) = 600. By
    // that sum the next call would give 600 + 4500 = 5100 and meets the cap, which is 653 for a
    // visible height of 768. A first argument of 0 then leaves the height alone instead of taking
    // 300 off.
    c.adjustHeight(500, 300);
    EXPECT_EQ(c.panel()->geometry(), QRect(100, 50, 420, 600));
    c.adjustHeight(5000, 500); // capped at 85 % of the visible height
    EXPECT_EQ(c.panel()->geometry(),
              QRect(100, 50, 420, static_cast<int>(std::lround(0.85 * visible))));
    c.adjustHeight(0, 300);
    EXPECT_EQ(c.panel()->geometry().height(), static_cast<int>(std::lround(0.85 * visible)));
    c.resetHeight();
    EXPECT_EQ(c.panel()->geometry(), QRect(100, 50, 420, 400));
    // Height changes move the y-up origin, so they are saved too.
    ASSERT_TRUE(pumpUntil([&] { return savedFrame() && savedFrame()->height == 400; }));
    EXPECT_EQ(ScreenCoordinates::toQt(*savedFrame()), QRect(100, 50, 420, 400));
}

TEST_F(MainWindowControllerTest, escapeInTheMainWindowClosesItAndIsConsumed) {
    auto& c = makeController();
    showFocused();
    KeyCounter counter;
    // The filter sits on the widget that gets the keyboard focus, where an Escape that was not
    // consumed would arrive.
    input->installEventFilter(&counter);
    input->setFocus();
    quillora::test::X11TestClient typist;
    typist.typeKeys({XK_Escape});
    ASSERT_TRUE(pumpUntil([&] { return !c.isShown(); }));
    EXPECT_EQ(counter.escapes, 0);
    ASSERT_TRUE(savedFrame());

    // Hidden, the window no longer takes Escape from the rest of the program.
    auto other = focusedOtherWindow();
    KeyCounter otherCounter;
    other->installEventFilter(&otherCounter);
    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil([&] { return otherCounter.escapes == 1; }));
    input->removeEventFilter(&counter);
}

// Escape typed into any window of the program while the main window is shown closes the main
// window and reaches no view there, not even a window's own Escape shortcut (the settings
// window closes on Escape); hidden, the main window leaves the next Escape to that window.
TEST_F(MainWindowControllerTest, escapeInAnotherWindowOfTheProgramClosesTheMainWindow) {
    auto& c = makeController();
    showFocused();
    auto other = focusedOtherWindow();
    KeyCounter counter;
    other->installEventFilter(&counter);
    int shortcutFired = 0;
    // A matching shortcut takes the key before Qt sends a KeyPress, so the event filter alone
    // would miss it. The two counters together show that the Escape reached neither the widget nor
    // its shortcut.
    escape::closeShortcut(other.get(), Qt::WindowShortcut, [&] { ++shortcutFired; });
    quillora::test::X11TestClient typist;
    typist.typeKeys({XK_Escape});
    ASSERT_TRUE(pumpUntil([&] { return !c.isShown(); }));
    EXPECT_EQ(counter.escapes, 0);
    EXPECT_EQ(shortcutFired, 0) << "the other window's Escape shortcut fired";
    ASSERT_TRUE(savedFrame());

    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == other->windowHandle(); }))
        << "the other window lost the keyboard";
    // The shortcut firing now also shows that it worked all along and was held back the first
    // time.
    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil([&] { return shortcutFired == 1; })) << "once hidden, Escape passes";
}

TEST_F(MainWindowControllerTest, pinnedWindowStaysOnTopAndOpenOnClicksElsewhere) {
    auto& c = makeController();
    showFocused();
    std::vector<bool> announced;
    QObject::connect(&c, &MainWindowController::pinnedChanged,
                     [&](bool pinned) { announced.push_back(pinned); });
    hooks.onPinChanged(true);
    EXPECT_TRUE(c.isPinned());
    EXPECT_TRUE(c.panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The widget and its native window hold their own flags, and changing a widget's window flags
    // hides it in Qt until it is shown again, so both copies and the visibility are checked.
    EXPECT_TRUE(c.panel()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(c.isShown()) << "changing the level must not hide the window";
    ASSERT_TRUE(pumpUntil([&] { return panelFocused(); }));

    quillora::test::X11TestClient elsewhere; // at the origin of the bare server
    elsewhere.activate();
    ASSERT_TRUE(c.watchesOutsideClicks());
    quillora::test::XTestPointer pointer;
    pointer.click(40, 30);
    // The condition never holds, so this pumps events for the full 300 ms and gives an unwanted
    // close time to arrive.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(c.isShown());

    hooks.onPinChanged(false);
    EXPECT_FALSE(c.panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(c.panel()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(c.isShown());
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
}

TEST_F(MainWindowControllerTest, escapeClosesAPinnedWindowAndThePinSurvives) {
    auto& c = makeController();
    showFocused();
    hooks.onPinChanged(true);
    // Changing the flags can cost the window its focus for a moment, so the Escape waits until the
    // panel has it again.
    ASSERT_TRUE(pumpUntil([&] { return panelFocused(); }));
    quillora::test::X11TestClient typist;
    typist.typeKeys({XK_Escape});
    ASSERT_TRUE(pumpUntil([&] { return !c.isShown(); }));
    c.show();
    EXPECT_TRUE(c.isPinned());
    EXPECT_TRUE(c.panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainWindowControllerTest, auxiliaryWindowsShowAboveThePinnedMainWindow) {
    QWidget settingsWindow;
    // The function is given no controller, so it finds the pin state by itself. It sets the flag
    // only when called, which is why the call is repeated after each change of the pin.
    prepareAuxiliaryWindowForPresentation(&settingsWindow); // no main window yet
    EXPECT_FALSE(settingsWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    auto& c = makeController();
    c.show();
    hooks.onPinChanged(true);
    prepareAuxiliaryWindowForPresentation(&settingsWindow);
    EXPECT_TRUE(settingsWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    settingsWindow.show();

    hooks.onPinChanged(false);
    prepareAuxiliaryWindowForPresentation(&settingsWindow);
    EXPECT_FALSE(settingsWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(settingsWindow.isVisible()) << "re-presenting must not hide the window";

    // Once the controller is gone the hooks it handed out do nothing.
    auto onPin = hooks.onPinChanged;
    controller.reset();
    // The copied hook outlives the controller. Calling it with true must neither reach the
    // destroyed object nor leave a pin behind that would raise the settings window.
    onPin(true);
    prepareAuxiliaryWindowForPresentation(&settingsWindow);
    EXPECT_FALSE(settingsWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

} // namespace
