/*
 * Checks the main window against pointer presses, once on a bare X server and once under openbox:
 * dragging by the header, clicks inside and outside, pinning, virtual desktops and window frames.
 * The fixture starts the window manager first, then builds the controller with a MainHeaderBar
 * whose pin button reaches it through the content hooks, and a test body begins with the window
 * shown and focused. Click positions come from the live layout or the X server. Reactions arrive
 * late, so tests poll with pumpUntil for what should happen and call settle() before checking that
 * something did not.
 */
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/Main/MainHeaderBar.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/Settings/SettingsWindowController.hpp"
#include "app/UI/WindowPresentation/RectText.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "core/Config/UserDefaults.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/OpenboxSession.hpp"
#include "tests/app/UI/Support/X11Probe.hpp"
#include "tests/support/TempDir.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <sstream>

using namespace quillora;
using namespace quillora::app;
using quillora::test::pumpUntil;
using quillora::test::WindowManager;
using quillora::test::windowManagerTestName;
namespace X11Probe = quillora::test::X11Probe;
using X11Probe::rootGeometry;
using namespace std::chrono_literals;

namespace {

// The main window as a user meets it on a bare X server and under openbox: its header row
// (the real one) above a line edit standing in for the translator.
class MainWindowWindowManagerTest : public quillora::test::DisplayTestSuite,
                                    public testing::WithParamInterface<WindowManager> {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        // The window manager is started before the window is made, so it handles the window from
        // its first appearance. Whether it runs is asserted only for openbox.
        windowManager = quillora::test::startWindowManager(GetParam());
        if (GetParam() == WindowManager::openbox) {
            ASSERT_TRUE(windowManager->isRunning()) << "openbox did not start";
        }
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        controller = std::make_unique<MainWindowController>(
            *defaults, [this](MainWindowController::ContentHooks h) {
                hooks = std::move(h);
                auto* content = new QWidget;
                auto* layout = new QVBoxLayout(content);
                layout->setContentsMargins(0, 0, 0, 0);
                // The pin flag belongs to the view, as in the translator view.
                MainHeaderBar::Callbacks callbacks;
                callbacks.isPinned = [this] { return pinned; };
                callbacks.togglePin = [this] {
                    // The fixture's flag changes first and the hook then tells the controller. The
                    // header reads the same flag through isPinned, so button and controller follow
                    // one source.
                    pinned = !pinned;
                    hooks.onPinChanged(pinned);
                };
                header = new MainHeaderBar(std::move(callbacks));
                layout->addWidget(header);
                input = new QLineEdit;
                layout->addWidget(input);
                layout->addStretch(1);
                return content;
            });
        controller->show();
        ASSERT_TRUE(pumpUntil([&] {
            return QGuiApplication::focusWindow() == controller->panel()->windowHandle();
        })) << "the main window never got the focus";
        // The tests that expect the window to stay open would pass for nothing if outside clicks
        // were not being watched, so that is settled here.
        ASSERT_TRUE(controller->watchesOutsideClicks());
    }
    // The window goes and its events are handled while the window manager is still running; only
    // then is the manager stopped.
    void TearDown() override {
        controller.reset();
        QCoreApplication::processEvents();
        windowManager.reset();
    }

    MainPanel* panel() const { return controller->panel(); }
    // X window ids fit in 32 bits, the width the X11 probes are given.
    std::uint32_t mainId() const { return static_cast<std::uint32_t>(panel()->winId()); }
    // A point of the header row between its two button strips, in global coordinates.
    QPoint headerGap() const {
        return header->mapToGlobal(QPoint(header->width() / 2, header->height() / 2));
    }
    // Lets late reactions (a window manager's focus change, a queued close) arrive.
    static void settle() {
        // The condition never holds, so the whole 300 ms pass. A check that something did not
        // happen needs this, as it would otherwise succeed before the reaction arrived.
        pumpUntil([] { return false; }, 300ms);
    }
    std::optional<Rect> savedFrame() const {
        const auto text = defaults->string(MainWindowController::savedFrameKey);
        if (!text) return std::nullopt;
        return RectText::parse(*text);
    }
    // The parameter is part of the name so the two runs of a test do not overwrite each other's
    // screenshots.
    QString captureName(const char* state) const {
        std::ostringstream name;
        name << "main-window-" << state << "-" << GetParam() << ".png";
        return QString::fromStdString(name.str());
    }

    std::unique_ptr<quillora::test::OpenboxSession> windowManager;
    quillora::test::TempDir dir{"quillora-main-window-wm"};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MainWindowController> controller;
    MainWindowController::ContentHooks hooks;
    MainHeaderBar* header = nullptr;
    QLineEdit* input = nullptr;
    bool pinned = false;
    quillora::test::XTestPointer pointer;
};

TEST_P(MainWindowWindowManagerTest, aHeaderDragMovesTheWindowAndLeavesItOpen) {
    const QPoint grip = headerGap();
    // A press on a button would be a click and no drag, so the deepest child under the grip must
    // exist and be no button.
    QWidget* under = panel()->childAt(panel()->mapFromGlobal(grip));
    ASSERT_TRUE(under && !qobject_cast<QAbstractButton*>(under)) << "the grip is not blank";
    const QRect before = panel()->geometry();

    pointer.drag(grip.x(), grip.y(), 80, 50);
    EXPECT_TRUE(pumpUntil([&] { return panel()->geometry() == before.translated(80, 50); }))
        << "from " << before.x() << "," << before.y() << " to " << panel()->geometry().x() << ","
        << panel()->geometry().y();
    settle();
    EXPECT_TRUE(controller->isShown()) << "the press hid the window";
    // The geometry above is Qt's own record; the root coordinates come from the server, and the
    // two have to agree.
    EXPECT_EQ(rootGeometry(static_cast<std::uint32_t>(panel()->winId())).topLeft(),
              before.topLeft() + QPoint(80, 50))
        << "the X server disagrees about where the window is";
    // The new place is what the next launch opens at.
    EXPECT_TRUE(pumpUntil([&] {
        return savedFrame() && ScreenCoordinates::toQt(*savedFrame()) == panel()->geometry();
    }));
    EXPECT_TRUE(panel()->grab().save(quillora::test::screenshotFile(captureName("dragged"))));
}

TEST_P(MainWindowWindowManagerTest, pressesInsideNeverHideTheUnpinnedWindow) {
    const QRect opened = panel()->geometry();
    const QPoint grip = headerGap();
    pointer.click(grip.x(), grip.y());
    settle();
    EXPECT_TRUE(controller->isShown()) << "a click on the header";
    // A quick click is no move, nor one left hanging on the pointer.
    pointer.moveTo(grip.x() + 100, grip.y() + 100);
    // No button is down while the pointer travels 100 pixels each way; a drag still in progress
    // would carry the window along.
    settle();
    EXPECT_EQ(panel()->geometry(), opened);

    // Held still: a window manager that moves windows grabs the keyboard for it meanwhile.
    pointer.moveTo(grip.x(), grip.y());
    pointer.press();
    settle();
    pointer.release();
    settle();
    EXPECT_TRUE(controller->isShown()) << "a long press on the header";

    const QPoint field = input->mapToGlobal(input->rect().center());
    pointer.click(field.x(), field.y());
    settle();
    EXPECT_TRUE(controller->isShown()) << "a click into the input";
    EXPECT_TRUE(pumpUntil([&] { return input->hasFocus() && panel()->isActiveWindow(); }))
        << "the window did not get the keyboard back";
}

TEST_P(MainWindowWindowManagerTest, aClickIntoAnotherApplicationClosesItSwitchingByKeyboardNot) {
    quillora::test::X11TestClient elsewhere;
    elsewhere.activate(); // what Alt+Tab ends in
    // A null focus window means that no window of this program has the keyboard. The focus loss by
    // itself is then tested before any click.
    ASSERT_TRUE(pumpUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
    settle();
    EXPECT_TRUE(controller->isShown()) << "the focus leaving closed it";

    const QRect other = rootGeometry(elsewhere.window());
    ASSERT_FALSE(other.isEmpty());
    // The middle button pastes into the other application (perhaps a translation taken from
    // the window), the wheel scrolls it: the window stays for more.
    for (const unsigned int button : {2u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(button);
        if (!controller->isShown()) controller->show(); // told below
        // X reports wheel steps as button presses: 4 and 5 vertical, 6 and 7 horizontal, while 2
        // is the middle button. Counting the presses the other window gets proves that this one
        // arrived, so a main window still open means the press was ignored and not lost.
        const int presses = elsewhere.buttonPresses();
        pointer.click(other.center().x(), other.center().y(), button);
        ASSERT_TRUE(pumpUntil([&] { return elsewhere.buttonPresses() > presses; }))
            << "the press did not reach the other application";
        settle();
        EXPECT_TRUE(controller->isShown()) << "button " << button << " elsewhere closed it";
    }
    EXPECT_TRUE(panel()->grab().save(
        quillora::test::screenshotFile(captureName("after-middle-click-elsewhere"))));

    // Left and right button. The first one closes the window, so the second pass has to show it
    // again.
    for (const unsigned int button : {1u, 3u}) {
        SCOPED_TRACE(button);
        if (!controller->isShown()) controller->show();
        // show() only asks the server to map the window, so the click waits until the server
        // reports it viewable and the focus change has settled.
        ASSERT_TRUE(pumpUntil(
            [&] { return X11Probe::isViewable(static_cast<std::uint32_t>(panel()->winId())); }));
        settle();
        const int presses = elsewhere.buttonPresses();
        pointer.click(other.center().x(), other.center().y(), button);
        EXPECT_TRUE(pumpUntil([&] { return !controller->isShown(); }))
            << "button " << button << " elsewhere left it open";
        EXPECT_TRUE(savedFrame());
        // Watching must not swallow the click that closes the window: the other application gets
        // it as well.
        EXPECT_TRUE(pumpUntil([&] { return elsewhere.buttonPresses() > presses; }))
            << "the click did not reach the other application";
    }
}

TEST_P(MainWindowWindowManagerTest, aPinnedWindowStaysOpenOnClicksElsewhereUntilUnpinned) {
    quillora::test::X11TestClient elsewhere;
    const QRect other = rootGeometry(elsewhere.window());
    ASSERT_FALSE(other.isEmpty());
    const auto clickPin = [&] {
        const QPoint pin = header->pinButton()->mapToGlobal(header->pinButton()->rect().center());
        pointer.click(pin.x(), pin.y());
    };
    clickPin();
    ASSERT_TRUE(pumpUntil([&] { return controller->isPinned(); })) << "the pin button";
    EXPECT_TRUE(header->pinButton()->isChecked());
    pointer.click(other.center().x(), other.center().y());
    settle();
    EXPECT_TRUE(controller->isShown());
    EXPECT_TRUE(panel()->grab().save(quillora::test::screenshotFile(captureName("pinned"))));

    clickPin();
    ASSERT_TRUE(pumpUntil([&] { return !controller->isPinned(); }));
    // Unpinning changes the rule for later clicks only; the click on the pin lies inside the
    // window and does not close it.
    EXPECT_TRUE(controller->isShown()) << "unpinning hid it";
    pointer.click(other.center().x(), other.center().y());
    EXPECT_TRUE(pumpUntil([&] { return !controller->isShown(); }));
}

TEST_P(MainWindowWindowManagerTest, aPinnedWindowIsOnEveryDesktopAndAnUnpinnedOneOnItsOwn) {
    const auto window = static_cast<std::uint32_t>(panel()->winId());
    // _NET_WM_DESKTOP holds a desktop number counted from 0; 0xFFFFFFFF stands for all desktops.
    const auto onEveryDesktop = [&] {
        return X11Probe::cardinal(window, "_NET_WM_DESKTOP") == 0xFFFFFFFFu;
    };
    EXPECT_FALSE(onEveryDesktop());
    header->pinButton()->click();
    ASSERT_TRUE(controller->isPinned());
    // Without a window manager there are no desktops to be on, and nobody to ask.
    if (GetParam() != WindowManager::openbox) return;
    ASSERT_TRUE(pumpUntil(onEveryDesktop)) << "openbox never put it on every desktop";

    // Openbox hides whatever is not on the desktop the user switches to.
    quillora::test::X11TestClient elsewhere;
    // This ordinary window on desktop 0 is the yardstick: once it is no longer viewable the switch
    // has taken effect, and only then does it mean something that the pinned window is still
    // viewable.
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(elsewhere.window()); }));
    ASSERT_EQ(X11Probe::currentDesktop(), 0u);
    X11Probe::switchToDesktop(1);
    ASSERT_TRUE(pumpUntil([] { return X11Probe::currentDesktop() == 1u; }));
    EXPECT_TRUE(pumpUntil([&] { return !X11Probe::isViewable(elsewhere.window()); }))
        << "the desktop switch hid nothing";
    EXPECT_TRUE(X11Probe::isViewable(window)) << "the pinned window stayed behind";

    // Unpinned on the second desktop, it stays there when the user goes back to the first.
    header->pinButton()->click();
    ASSERT_FALSE(controller->isPinned());
    // The unpinned window gets the number of the desktop being shown, 1, so going back to 0 hides
    // it.
    EXPECT_TRUE(pumpUntil([&] { return X11Probe::cardinal(window, "_NET_WM_DESKTOP") == 1u; }));
    X11Probe::switchToDesktop(0);
    ASSERT_TRUE(pumpUntil([] { return X11Probe::currentDesktop() == 0u; }));
    EXPECT_TRUE(pumpUntil([&] { return !X11Probe::isViewable(window); }))
        << "the unpinned window followed to another desktop";
}

TEST_P(MainWindowWindowManagerTest, aClickIntoAnotherWindowOfTheProgramKeepsItOpen) {
    QLineEdit dialog;
    dialog.setWindowTitle(QStringLiteral("another window"));
    dialog.setGeometry(40, 500, 240, 40);
    dialog.show();
    ASSERT_TRUE(pumpUntil(
        [&] { return X11Probe::isViewable(static_cast<std::uint32_t>(dialog.winId())); }));
    settle();
    // Asked of the X server, because a window manager may place the dialog somewhere other than
    // the requested (40, 500).
    const QRect where = rootGeometry(static_cast<std::uint32_t>(dialog.winId()));
    pointer.click(where.center().x(), where.center().y());
    settle();
    EXPECT_TRUE(controller->isShown());
}

// A press on the window manager's frame around another window of the program (the settings
// window's title bar or border) is a press into the program: neither the main window nor the
// result panel closes. A press on the title bar of another program closes both.
TEST_P(MainWindowWindowManagerTest, aPressOnTheFrameOfAnotherWindowOfTheProgramKeepsItOpen) {
    if (GetParam() != WindowManager::openbox) GTEST_SKIP() << "frames come with a window manager";
    // Side by side on the screen: the settings window on the left, the main window and the
    // result panel beside it.
    panel()->move(850, 40);
    auto* translation = new QLabel(QString::fromUtf8("我有一只狗。\nI have a dog."));
    translation->setMargin(16);
    app::FloatingPanelController resultPanel;
    resultPanel.show(translation, QPoint(900, 480));
    // The result panel watches for clicks on its own, so its watching has to be confirmed
    // separately from the main window's.
    ASSERT_TRUE(resultPanel.watchesOutsideClicks());
    const auto resultId = static_cast<std::uint32_t>(resultPanel.panel()->winId());
    app::SettingsWindowController settings(
        [](app::SettingsPage) { return new QLabel(QString::fromUtf8("偏好设置")); });
    settings.show();
    QWidget* settingsWindow = settings.window();
    const auto settingsId = static_cast<std::uint32_t>(settingsWindow->winId());
    // The frame extents are dereferenced further down and the press points are derived from them,
    // so nothing goes on until openbox has published them.
    ASSERT_TRUE(pumpUntil([&] {
        return X11Probe::isViewable(resultId) && X11Probe::isViewable(settingsId) &&
               X11Probe::frameExtents(settingsId).has_value();
    })) << "openbox never framed the settings window";
    settingsWindow->move(0, 40);
    // The border may shift the client area to the right of 0, so a left edge below 20 is accepted;
    // the main window has to land exactly.
    ASSERT_TRUE(pumpUntil([&] { return rootGeometry(settingsId).left() < 20; }))
        << "openbox never moved the settings window";
    ASSERT_TRUE(pumpUntil([&] { return rootGeometry(mainId()).topLeft() == QPoint(850, 40); }))
        << "openbox never moved the main window";
    settle();
    const QRect client = rootGeometry(settingsId);
    const QMargins frame = *X11Probe::frameExtents(settingsId);
    // Half the title bar height must stay inside the title bar, and a border needs at least one
    // pixel to be pressed on.
    ASSERT_GT(frame.top(), 4) << "no title bar";
    ASSERT_GE(frame.left(), 1) << "no border";
    ASSERT_GE(frame.bottom(), 1) << "no border";
    const auto ours = [&](QPoint at) {
        return rootGeometry(mainId()).contains(at) || rootGeometry(resultId).contains(at);
    };
    ASSERT_FALSE(rootGeometry(mainId()).intersects(client.marginsAdded(frame)))
        << "the settings window lies over the main window";

    struct Press {
        const char* name;
        QPoint at;
        const char* capture = nullptr;
    };
    // The points lie on the frame, outside the client area. With a client top of 60 and a title
    // bar of 20 the first is at y = 50. QRect::bottom() is the last row inside, so + 1 is the
    // first border row; a border of 5 rows adds (5 - 1) / 2 = 2 and hits the middle one, a border
    // of 1 adds 0.
    const Press presses[] = {
        {"title bar",
         {client.center().x(), client.top() - frame.top() / 2},
         "and-panel-after-a-press-on-the-settings-title-bar"},
        {"left border", {client.left() - 1, client.center().y()}},
        {"bottom border", {client.center().x(), client.bottom() + 1 + (frame.bottom() - 1) / 2}},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.name);
        ASSERT_FALSE(ours(press.at)) << "the press would land on the main window or the panel";
        // Turned away first, so that the press is seen to arrive: openbox gives the framed
        // window the keyboard on it.
        panel()->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return panel()->isActiveWindow(); }));
        pointer.click(press.at.x(), press.at.y());
        ASSERT_TRUE(pumpUntil([&] { return settingsWindow->isActiveWindow(); }))
            << "openbox never handled the press";
        settle();
        EXPECT_TRUE(controller->isShown()) << "the press closed the main window";
        EXPECT_TRUE(resultPanel.isOpen()) << "the press closed the result panel";
        if (press.capture) {
            // The whole screen: the frames are openbox's, not part of any window of ours.
            const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
            EXPECT_TRUE(screen.save(quillora::test::screenshotFile(captureName(press.capture))));
        }
    }

    quillora::test::X11TestClient elsewhere;
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::frameExtents(elsewhere.window()).has_value(); }))
        << "openbox never framed the other program's window";
    settle();
    const QRect other = rootGeometry(elsewhere.window());
    const QPoint title(other.center().x(),
                       other.top() - X11Probe::frameExtents(elsewhere.window())->top() / 2);
    // Over one of the program's own windows or the settings window's frame, the press would count
    // as one into the program and close nothing.
    ASSERT_FALSE(ours(title) || client.marginsAdded(frame).contains(title))
        << "the other program's title bar lies under a window of the program";
    pointer.click(title.x(), title.y());
    // One press has to close both; each controller reacts on its own, so each is waited for.
    EXPECT_TRUE(pumpUntil([&] { return !controller->isShown(); }))
        << "a press on another program's title bar left the main window open";
    EXPECT_TRUE(pumpUntil([&] { return !resultPanel.isOpen(); }))
        << "a press on another program's title bar left the result panel open";
}

// The empty first argument leaves the test names without a prefix. Each TEST_P runs once per
// value, and windowManagerTestName supplies the suffix that tells the runs apart.
INSTANTIATE_TEST_SUITE_P(, MainWindowWindowManagerTest,
                         testing::Values(WindowManager::none, WindowManager::openbox),
                         windowManagerTestName);

} // namespace
