#include "app/Platform/Capture/ClipboardMonitor.hpp"

#include "app/Platform/Capture/ClipboardCapture.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QClipboard>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

using namespace quillora;
using quillora::app::ClipboardCapture;
using quillora::app::ClipboardMonitor;
using quillora::platform::SystemClipboard;
using quillora::test::pumpUntil;
using quillora::test::X11TestClient;

namespace {
class ClipboardMonitorTest : public test::DisplayTestSuite {
protected:
    // Another application copies; returns once the change has reached this process.
    void copyElsewhere(X11TestClient& app, const std::string& text,
                       const std::map<std::string, std::string>& formats = {}) {
        const auto before = clipboard.changeCount();
        app.ownClipboard(text, formats);
        ASSERT_TRUE(pumpUntil([&] { return clipboard.changeCount() != before; }));
    }
    // A poll after any read under way, and the read it may have started answered.
    static void pollAndWait(ClipboardMonitor& monitor) {
        ASSERT_TRUE(pumpUntil([&] { return !monitor.isReading(); }));
        monitor.poll();
        ASSERT_TRUE(pumpUntil([&] { return !monitor.isReading(); }));
    }
    SystemClipboard clipboard;
    std::vector<std::string> reported;
};
} // namespace

TEST_F(ClipboardMonitorTest, reportsEachNewCopyOnceTrimmedButNeverTheProgramsOwnWrites) {
    X11TestClient other;
    copyElsewhere(other, "启动前已有的内容");
    ClipboardMonitor monitor(clipboard);
    monitor.onChange = [&](const std::string& text) { reported.push_back(text); };
    pollAndWait(monitor); // what was there before is not new

    copyElsewhere(other, "  第一次复制\n");
    pollAndWait(monitor);
    pollAndWait(monitor);                   // no change since: nothing
    copyElsewhere(other, "  第一次复制\n"); // the same text copied again is a new copy
    pollAndWait(monitor);

    clipboard.writeText("程序自己复制的译文"); // a copy the program makes
    pollAndWait(monitor);

    X11TestClient editor; // a simulated copy and its restore
    editor.copyOnControlC("划词的原文");
    editor.activate();
    std::optional<std::string> captured;
    std::atomic<bool> finished{false};
    std::thread capture([&] {
        captured = ClipboardCapture::copyViaSimulatedCtrlC(clipboard);
        finished = true;
    });
    // The monitor keeps looking while the capture has the editor's copy on the clipboard.
    pumpUntil([&] {
        monitor.poll();
        return finished.load();
    });
    capture.join();
    EXPECT_EQ(captured, "划词的原文");
    pollAndWait(monitor);

    copyElsewhere(other, "密码", {{"x-kde-passwordManagerHint", "secret"}});
    pollAndWait(monitor);
    copyElsewhere(other, "\t");
    pollAndWait(monitor);

    copyElsewhere(other, "第二次复制");
    pollAndWait(monitor);
    EXPECT_EQ(reported, (std::vector<std::string>{"第一次复制", "第一次复制", "第二次复制"}));
}

TEST_F(ClipboardMonitorTest, startTakesTheCountAfreshAndTheTimerReports) {
    X11TestClient other;
    ClipboardMonitor monitor(clipboard);
    monitor.onChange = [&](const std::string& text) { reported.push_back(text); };
    monitor.start();
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    copyElsewhere(other, "停止期间复制的");
    monitor.start();
    pollAndWait(monitor);
    EXPECT_TRUE(reported.empty());

    copyElsewhere(other, "计时器报告的");
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported, (std::vector<std::string>{"计时器报告的"}));

    // markOwnChange() after a write that did not go through the clipboard wrapper.
    QGuiApplication::clipboard()->setText(QStringLiteral("别的途径写入"));
    monitor.markOwnChange();
    pollAndWait(monitor);
    EXPECT_EQ(reported.size(), 1u);
}

// Another program taking the clipboard stamped with the very time of the program's own write
// (the same millisecond, or a clipboard manager answering our write with its time): the X
// server lets it take the clipboard, so it is a new copy all the same.
TEST_F(ClipboardMonitorTest, aCopyElsewhereStampedWithTheTimeOfTheProgramsOwnWriteIsNotMissed) {
    X11TestClient other;
    ClipboardMonitor monitor(clipboard);
    monitor.onChange = [&](const std::string& text) { reported.push_back(text); };
    clipboard.writeText("程序自己复制的译文");
    pollAndWait(monitor);

    std::optional<std::string> stamp;
    test::runBesideEventLoop([&] { stamp = other.readClipboard("TIMESTAMP"); });
    ASSERT_TRUE(stamp.has_value() && stamp->size() == 4) << "no ownership time from our clipboard";
    std::uint32_t ours = 0;
    std::memcpy(&ours, stamp->data(), sizeof ours);

    const auto before = clipboard.changeCount();
    other.ownClipboardAt("同一时刻在别处复制的", ours);
    EXPECT_TRUE(pumpUntil([&] { return clipboard.changeCount() != before; }));
    EXPECT_EQ(clipboard.text(SystemClipboard::Mode::clipboard), "同一时刻在别处复制的");
    pollAndWait(monitor);
    EXPECT_EQ(reported, (std::vector<std::string>{"同一时刻在别处复制的"}));
}
