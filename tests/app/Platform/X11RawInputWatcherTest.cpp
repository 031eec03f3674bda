#include "platform/x11/X11RawInputWatcher.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/X11Probe.hpp"

#include <QScreen>
#include <QWindow>

#include <optional>
#include <vector>

namespace quillora::test {
namespace {

using namespace std::chrono_literals;

class X11RawInputWatcherTest : public DisplayTestSuite {};

// Presses are what closes the windows that go on a click elsewhere: the left and the right
// button. The middle button pastes PRIMARY into the window under it and the wheel scrolls it;
// neither is reported, over another client or over a window of this process.
TEST_F(X11RawInputWatcherTest, reportsLeftAndRightPressesAloneSayingWhetherOverItsOwnWindow) {
    X11TestClient elsewhere;
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(elsewhere.window()); }));
    QWidget own;
    own.setWindowTitle(QStringLiteral("own window"));
    own.setGeometry(420, 320, 200, 120);
    own.show();
    const auto ownId = static_cast<std::uint32_t>(own.winId());
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(ownId); }));

    platform::X11RawInputWatcher watcher;
    ASSERT_TRUE(watcher.isActive());
    std::vector<bool> reports;
    QObject::connect(&watcher, &platform::X11RawInputWatcher::buttonPressed,
                     [&](bool onOwnWindow) { reports.push_back(onOwnWindow); });
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isOpen());
    const QPoint other = X11Probe::rootGeometry(elsewhere.window()).center();
    const QPoint mine = X11Probe::rootGeometry(ownId).center();
    // A left press over no window of ours, whose report shows that every earlier press has
    // been read: reports come in order.
    const QPoint marker =
        QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(20, 20);
    ASSERT_FALSE(X11Probe::rootGeometry(ownId).contains(marker));

    struct Case {
        const char* name;
        QPoint at;
        unsigned int button;
        std::optional<bool> report; // onOwnWindow, when reported
    };
    const std::vector<Case> cases = {
        {"left elsewhere", other, 1, false},
        {"right elsewhere", other, 3, false},
        {"left on our window", mine, 1, true},
        {"right on our window", mine, 3, true},
        {"middle elsewhere", other, 2, std::nullopt},
        {"middle on our window", mine, 2, std::nullopt},
        {"wheel up", other, 4, std::nullopt},
        {"wheel down", other, 5, std::nullopt},
        {"wheel left", other, 6, std::nullopt},
        {"wheel right", other, 7, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        pointer.click(c.at.x(), c.at.y(), c.button);
        if (c.report) {
            ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); })) << "not reported";
            EXPECT_EQ(reports.front(), *c.report);
        } else {
            // Read on its own, before the marker.
            pumpUntil([] { return false; }, 150ms);
            pointer.click(marker.x(), marker.y());
            ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); })) << "the marker went unheard";
            pumpUntil([] { return false; }, 100ms);
            EXPECT_EQ(reports, std::vector<bool>{false}) << "the press was reported";
        }
    }
}

// A window of ours that another client's window holds without a window manager in between
// (the tray icon in a tray host) makes only itself ours: a press on the rest of that client is
// a press elsewhere.
TEST_F(X11RawInputWatcherTest, aPressBesideOurWindowEmbeddedInAnotherClientIsElsewhere) {
    X11TestClient host;
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(host.window()); }));
    std::unique_ptr<QWindow> foreign(QWindow::fromWinId(host.window()));
    QWindow embedded;
    embedded.setParent(foreign.get());
    embedded.setGeometry(10, 10, 30, 20);
    embedded.show();
    const auto embeddedId = static_cast<std::uint32_t>(embedded.winId());
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(embeddedId); }));

    platform::X11RawInputWatcher watcher;
    ASSERT_TRUE(watcher.isActive());
    std::vector<bool> reports;
    QObject::connect(&watcher, &platform::X11RawInputWatcher::buttonPressed,
                     [&](bool onOwnWindow) { reports.push_back(onOwnWindow); });
    XTestPointer pointer;
    const QRect hostArea = X11Probe::rootGeometry(host.window());
    const QRect ours = X11Probe::rootGeometry(embeddedId);
    ASSERT_TRUE(hostArea.contains(ours));
    const QPoint beside = hostArea.bottomRight() - QPoint(10, 10);
    ASSERT_FALSE(ours.contains(beside));

    pointer.click(beside.x(), beside.y());
    ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); })) << "not reported";
    EXPECT_EQ(reports, std::vector<bool>{false}) << "the host counted as ours";
    reports.clear();
    pointer.click(ours.center().x(), ours.center().y());
    ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); })) << "not reported";
    EXPECT_EQ(reports, std::vector<bool>{true}) << "our embedded window did not count";
}

} // namespace
} // namespace quillora::test
