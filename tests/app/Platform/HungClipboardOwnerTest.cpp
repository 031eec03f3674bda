// A program that owns CLIPBOARD or PRIMARY and has stopped answering: every read of it runs out
// of the reader's short limit on a thread of its own and gives nothing, and the interface
// thread keeps turning meanwhile. Also the reads that have to work: a text sent in pieces
// (INCR) by a real owner (this process's Qt clipboard).

#include "app/App/SelectionTranslation.hpp"
#include "app/Platform/Capture/ClipboardCapture.hpp"
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "platform/x11/X11Display.hpp"
#include "platform/x11/X11SelectionReader.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/Heartbeat.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <QClipboard>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;
using platform::SystemClipboard;
using platform::X11SelectionReader;
using test::Heartbeat;
using test::pumpUntil;
using test::X11TestClient;
using SteadyClock = std::chrono::steady_clock;

namespace {

class HungClipboardOwnerTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        const auto before = clipboard->changeCount();
        hung.ownClipboard("挂起的程序复制的字");
        hung.ownPrimary("挂起的程序选中的字");
        hung.neverAnswerSelectionRequests();
        ASSERT_TRUE(pumpUntil([&] { return clipboard->changeCount() != before; }));
    }
    void TearDown() override {
        EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 10s));
    }

    static std::chrono::milliseconds since(SteadyClock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    }

    std::shared_ptr<SystemClipboard> clipboard = app::TextCaptureService::makeSharedClipboard();
    X11TestClient hung;
};

} // namespace

TEST_F(HungClipboardOwnerTest, readsFromTheInterfaceThreadReturnAtOnceAndAnswerNothing) {
    for (const auto mode : {SystemClipboard::Mode::clipboard, SystemClipboard::Mode::selection}) {
        Heartbeat heartbeat;
        bool answered = false;
        std::optional<std::string> answer = "unset";
        const auto start = SteadyClock::now();
        clipboard->readText(mode, [&](std::optional<std::string> text) {
            answered = true;
            answer = std::move(text);
        });
        EXPECT_LT(since(start), 200ms) << "the interface thread waited for the owner";
        EXPECT_FALSE(answered) << "the answer comes later, never inline";
        ASSERT_TRUE(pumpUntil([&] { return answered; }, 5s));
        EXPECT_EQ(answer, std::nullopt);
        // The limit passed while the loop turned: dozens of ticks, not one late burst.
        EXPECT_GE(since(start), X11SelectionReader::readLimit - 50ms);
        EXPECT_GE(heartbeat.ticks(), 30);
    }
}

TEST_F(HungClipboardOwnerTest, captureThreadReadsEndWithinTheLimitAsNothingCaptured) {
    app::TextCaptureService service(clipboard);
    std::optional<std::string> clipboardText = "unset", selection = "unset";
    std::chrono::milliseconds tookClipboard{}, tookSelection{};
    Heartbeat heartbeat;
    test::runBesideEventLoop([&] {
        auto start = SteadyClock::now();
        clipboardText = service.clipboardText();
        tookClipboard = since(start);
        start = SteadyClock::now();
        selection = clipboard->text(SystemClipboard::Mode::selection);
        tookSelection = since(start);
    });
    EXPECT_EQ(clipboardText, std::nullopt);
    EXPECT_EQ(selection, std::nullopt);
    // One unanswered request each (the owner's list of formats), then the read gives up.
    EXPECT_LT(tookClipboard, X11SelectionReader::readLimit + 1s);
    EXPECT_LT(tookSelection, X11SelectionReader::readLimit + 1s);
    EXPECT_GE(heartbeat.ticks(), 2 * 30);
}

TEST_F(HungClipboardOwnerTest, translateClipboardCommandsReturnAtOnceAndEndAsAnEmptyClipboard) {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    app::PermissionChecks permissions;
    app::SelectionTranslation::Dependencies d;
    d.settings = &settings;
    d.capture = std::make_shared<const app::TextCaptureService>(clipboard);
    d.permissions = &permissions;
    app::SelectionTranslation selection(d);
    test::ScopedLogCapture log;
    Heartbeat heartbeat;

    const auto start = SteadyClock::now();
    for (int i = 0; i < 5; ++i)
        selection.translateClipboard();
    EXPECT_LT(since(start), 200ms);
    const std::string line = "剪贴板为空，无可翻译文本";
    ASSERT_TRUE(
        pumpUntil([&] { return log.sink().allText().find(line) != std::string::npos; }, 5s));
    EXPECT_GE(heartbeat.ticks(), 30);
    // The repeats came while the first read waited: one read, one line.
    pumpUntil([] { return BackgroundThreads::running() == 0; }, 5s);
    const std::string text = log.sink().allText();
    EXPECT_EQ(text.find(line, text.find(line) + line.size()), std::string::npos) << text;
}

TEST_F(HungClipboardOwnerTest, theMonitorKeepsPollingAndReportsTheNextRealCopy) {
    app::ClipboardMonitor monitor(*clipboard);
    std::vector<std::string> reported;
    monitor.onChange = [&](const std::string& text) { reported.push_back(text); };
    monitor.start();
    // The hung program takes the clipboard again, as one that retakes it every few seconds.
    auto before = clipboard->changeCount();
    hung.ownClipboard("挂起的程序又复制了");
    ASSERT_TRUE(pumpUntil([&] { return clipboard->changeCount() != before; }));

    Heartbeat heartbeat;
    const auto start = SteadyClock::now();
    monitor.poll();
    EXPECT_LT(since(start), 200ms) << "a poll waited for the owner";
    EXPECT_TRUE(monitor.isReading());
    ASSERT_TRUE(pumpUntil([&] { return !monitor.isReading(); }, 5s));
    EXPECT_GE(heartbeat.ticks(), 30);
    EXPECT_TRUE(reported.empty());

    X11TestClient editor;
    before = clipboard->changeCount();
    editor.ownClipboard("之后真正的复制");
    ASSERT_TRUE(pumpUntil([&] { return clipboard->changeCount() != before; }));
    // The timer's polls pick it up.
    EXPECT_TRUE(pumpUntil([&] { return !reported.empty(); }, 5s));
    EXPECT_EQ(reported, std::vector<std::string>{"之后真正的复制"});
}

TEST_F(HungClipboardOwnerTest, aSimulatedCopyLeavesAHungOwnersClipboardAsItIs) {
    X11TestClient editor;
    editor.copyOnControlC("划词的原文");
    editor.activate();
    Heartbeat heartbeat;
    std::optional<std::string> captured = "unset";
    test::runBesideEventLoop(
        [&] { captured = app::ClipboardCapture::copyViaSimulatedCtrlC(*clipboard); });
    EXPECT_EQ(captured, std::nullopt);
    EXPECT_GE(heartbeat.ticks(), 30);
    // What the hung program holds could not be saved, so nothing was typed over it.
    EXPECT_EQ(editor.keyPresses(), 0);
    EXPECT_EQ(platform::X11Display::shared().selectionOwner("CLIPBOARD"), hung.window());
}

// A text larger than one X request goes in pieces; Qt, as the owner, sends it so.
TEST_F(HungClipboardOwnerTest, aTextSentInPiecesArrivesWhole) {
    std::string large;
    large.reserve(20u << 20);
    while (large.size() < (20u << 20))
        large += "分段传输的长文本 0123456789 ";
    const auto before = clipboard->changeCount();
    clipboard->writeText(large);
    ASSERT_TRUE(pumpUntil([&] { return clipboard->changeCount() != before; }));
    X11SelectionReader::Content content;
    // Read as another program would: Qt serves it from this (interface) thread meanwhile.
    test::runBesideEventLoop(
        [&] { content = X11SelectionReader::read({.selection = "CLIPBOARD", .limit = 5s}); });
    EXPECT_FALSE(content.timedOut);
    ASSERT_TRUE(content.text.has_value());
    EXPECT_EQ(content.text->size(), large.size());
    EXPECT_TRUE(*content.text == large);
}
