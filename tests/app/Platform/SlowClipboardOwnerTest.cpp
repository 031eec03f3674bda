// Programs that own CLIPBOARD and PRIMARY and answer too slowly to be waited for: one that never
// answers, one that trickles its answer a byte at a time. Every way the program looks at them
// (image-file OCR, the clipboard monitor, the translate-clipboard read, the text capture with
// each of its strategies, the simulated copy) ends within the reader's one limit with nothing,
// and the interface thread keeps answering throughout. Also owners that list a large format
// many times or more formats than a saved clipboard keeps (no copy is simulated over those),
// and the program's own content taken by another owner just before a read.

#include "app/App/ScreenshotOCR.hpp"
#include "app/Platform/Capture/ClipboardCapture.hpp"
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/FileManagerImageCapture.hpp"
#include "app/Platform/Capture/SelectionTextCapture.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "platform/x11/X11Display.hpp"
#include "platform/x11/X11SelectionReader.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/Heartbeat.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <set>

using namespace quillora;
using namespace std::chrono_literals;
using platform::SystemClipboard;
using platform::X11SelectionReader;
using test::Heartbeat;
using test::pumpUntil;
using test::X11TestClient;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::chrono::milliseconds since(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

// How long the interface thread may be away: it answers a person (or a bus call) at once. The
// program waits for no one there; the margin over 100 ms is for a machine busy with other work
// (the faults this catches held it for a second and more).
constexpr auto interfaceLatency = 250ms;
// What a read may take beyond its limit: the connection, the X server's round trips.
constexpr auto readMargin = 600ms;

enum class Owner { hung, trickling };

std::string ownerName(const testing::TestParamInfo<Owner>& info) {
    return info.param == Owner::hung ? "hung" : "trickling";
}

class SlowClipboardOwnerTest : public test::DisplayTestSuite,
                               public testing::WithParamInterface<Owner> {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        const auto before = clipboard->changeCount();
        // Long enough that a read waiting for all of it would take many times the limit.
        owner.ownClipboard("/tmp/一个慢慢给出的剪贴板内容，一个字节一个字节地给.png");
        owner.ownPrimary("/tmp/一个慢慢给出的选中文字，一个字节一个字节地给.png");
        owner.activate();
        if (GetParam() == Owner::hung)
            owner.neverAnswerSelectionRequests();
        else
            owner.trickleSelectionAnswers(300ms);
        ASSERT_TRUE(pumpUntil([&] { return clipboard->changeCount() != before; }));
    }
    void TearDown() override {
        EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 10s));
    }

    std::shared_ptr<SystemClipboard> clipboard = app::TextCaptureService::makeSharedClipboard();
    X11TestClient owner;
};

INSTANTIATE_TEST_SUITE_P(Owners, SlowClipboardOwnerTest,
                         testing::Values(Owner::hung, Owner::trickling), ownerName);

} // namespace

TEST_P(SlowClipboardOwnerTest, imageFileOCRAsksForAFileOnceTheOwnersHadTheirTime) {
    app::FileManagerImageCapture files(clipboard);
    app::ScreenshotOCR::Dependencies d;
    d.chooseImageFile = [&files](app::ImageFileAnswer chosen, app::ImageFileProgress progress) {
        files.chooseImageFile(std::move(chosen), std::move(progress));
    };
    app::ScreenshotOCR ocr(std::move(d));
    // Until the read has answered: the chooser it opens then is the interface thread's work.
    Heartbeat heartbeat([] { return BackgroundThreads::running() == 0; });
    const auto start = SteadyClock::now();
    ocr.startFileImageOCR();
    EXPECT_LT(since(start), interfaceLatency) << "the command waited for the owner";
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "imageFileChooser") dialog = qobject_cast<QFileDialog*>(w);
            return dialog != nullptr;
        },
        10s));
    const auto took = since(start);
    EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
    // Both selections, each its files and then its text: four reads, each within the limit.
    EXPECT_LT(took, 4 * (X11SelectionReader::readLimit + readMargin));
    dialog->reject();
    pumpUntil([] { return BackgroundThreads::running() == 0; }, 5s);
}

TEST_P(SlowClipboardOwnerTest, theMonitorsReadEndsWithinTheLimitWithNothingReported) {
    app::ClipboardMonitor monitor(*clipboard);
    std::vector<std::string> reported;
    monitor.onChange = [&](const std::string& text) { reported.push_back(text); };
    monitor.start();
    const auto before = clipboard->changeCount();
    owner.ownClipboard("/tmp/又复制了一次，还是一个字节一个字节地给");
    ASSERT_TRUE(pumpUntil([&] { return clipboard->changeCount() != before; }));
    Heartbeat heartbeat;
    const auto start = SteadyClock::now();
    monitor.poll();
    ASSERT_TRUE(monitor.isReading());
    ASSERT_TRUE(pumpUntil([&] { return !monitor.isReading(); }, 10s));
    EXPECT_LT(since(start), X11SelectionReader::readLimit + readMargin);
    EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
    EXPECT_TRUE(reported.empty());
}

TEST_P(SlowClipboardOwnerTest, theTranslateClipboardReadEndsWithinTheLimitAsAnEmptyClipboard) {
    app::TextCaptureService service(clipboard);
    Heartbeat heartbeat;
    bool answered = false;
    std::optional<std::string> answer = "unset";
    const auto start = SteadyClock::now();
    service.readClipboardText([&](std::optional<std::string> text) {
        answered = true;
        answer = std::move(text);
    });
    ASSERT_TRUE(pumpUntil([&] { return answered; }, 10s));
    EXPECT_LT(since(start), X11SelectionReader::readLimit + readMargin);
    EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
    EXPECT_EQ(answer, std::nullopt);
}

TEST_P(SlowClipboardOwnerTest, eachCaptureEndsWithinTheLimitAndTheSimulatedCopyTypesNothing) {
    app::TextCaptureService service(clipboard);
    owner.copyOnControlC("不应复制");
    struct Capture {
        const char* name;
        std::function<std::optional<std::string>()> run;
        // Reads of the owner it makes, one after the other.
        int reads;
    };
    const std::vector<Capture> captures = {
        {"the selected text", [&] { return app::SelectionTextCapture::selectedText(*clipboard); },
         1},
        {"the clipboard's text", [&] { return service.clipboardText(); }, 1},
        {"the simulated copy",
         [&] { return app::ClipboardCapture::copyViaSimulatedCtrlC(*clipboard); }, 1},
        {"every strategy in turn",
         [&] {
             const auto captured = service.captureSelection();
             return captured ? std::optional<std::string>(captured->text) : std::nullopt;
         },
         2},
    };
    for (const Capture& capture : captures) {
        SCOPED_TRACE(capture.name);
        Heartbeat heartbeat;
        std::optional<std::string> captured = "unset";
        const auto start = SteadyClock::now();
        test::runBesideEventLoop([&] { captured = capture.run(); });
        EXPECT_LT(since(start), capture.reads * (X11SelectionReader::readLimit + readMargin));
        EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
        EXPECT_EQ(captured, std::nullopt);
    }
    // What the slow program holds could not be saved, so Ctrl+C was never typed over it.
    EXPECT_EQ(owner.keyPresses(), 0);
}

namespace {

class ClipboardReadBoundsTest : public test::DisplayTestSuite {
protected:
    void TearDown() override {
        EXPECT_TRUE(pumpUntil([] { return BackgroundThreads::running() == 0; }, 10s));
    }
    // Waits until this process has seen the owner change.
    void waitForChange(std::uint64_t before) {
        ASSERT_TRUE(pumpUntil([&] { return clipboard->changeCount() != before; }));
    }
    static std::size_t totalBytes(const platform::ClipboardSnapshot& snapshot) {
        std::size_t total = 0;
        for (const auto& [name, bytes] : snapshot.formats)
            total += static_cast<std::size_t>(bytes.size());
        return total;
    }
    // Six formats of 12 MiB: together beyond the 64 MiB one read takes, so the last of them
    // ("application/x-large-f") is left out.
    static std::map<std::string, std::string> largeFormats() {
        std::map<std::string, std::string> formats;
        for (char c = 'a'; c <= 'f'; ++c)
            formats[std::string("application/x-large-") + c] = std::string(12u << 20, c);
        return formats;
    }
    // CLIPBOARD converted to `target` by xclip, as another program pastes it, whatever its
    // size; absent when xclip fails.
    static std::optional<std::string> pasted(const std::string& target) {
        QProcess xclip;
        xclip.start("xclip",
                    {"-o", "-selection", "clipboard", "-target", QString::fromStdString(target)});
        // The owner may be this process: its event loop keeps turning meanwhile.
        if (!xclip.waitForStarted() ||
            !pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, 30s) ||
            xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0)
            return std::nullopt;
        return xclip.readAllStandardOutput().toStdString();
    }

    std::shared_ptr<SystemClipboard> clipboard = app::TextCaptureService::makeSharedClipboard();
};

} // namespace

TEST_F(ClipboardReadBoundsTest, aFormatListedManyTimesIsSavedOnce) {
    X11TestClient owner;
    const auto before = clipboard->changeCount();
    owner.ownClipboard("图片的说明", {{"image/png", std::string(4u << 20, 'p')}});
    owner.repeatClipboardTargets(200);
    waitForChange(before);
    Heartbeat heartbeat;
    std::optional<platform::ClipboardSnapshot> saved;
    test::runBesideEventLoop([&] { saved = clipboard->snapshot(); });
    EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
    ASSERT_TRUE(saved.has_value()) << "the owner answered in time";
    std::multiset<std::string> names;
    for (const auto& [name, bytes] : saved->formats)
        names.insert(name);
    EXPECT_EQ(names, (std::multiset<std::string>{"image/png", "text/plain"}));
    EXPECT_LE(totalBytes(*saved), X11SelectionReader::byteLimit);
    EXPECT_TRUE(saved->leftOut.empty());
}

TEST_F(ClipboardReadBoundsTest, formatsBeyondTheByteLimitTogetherAreLeftOutAndNamed) {
    X11TestClient owner;
    const auto before = clipboard->changeCount();
    owner.ownClipboard("原来复制的字", largeFormats());
    waitForChange(before);
    X11SelectionReader::Content content;
    // A limit long enough for 72 MiB on a busy machine: this is about bytes, not time.
    test::runBesideEventLoop([&] {
        content =
            X11SelectionReader::read({.selection = "CLIPBOARD", .everyFormat = true, .limit = 8s});
    });
    ASSERT_FALSE(content.timedOut);
    std::size_t total = 0, large = 0;
    for (const auto& [name, bytes] : content.formats) {
        total += bytes.size();
        if (name.starts_with("application/x-large-")) {
            ++large;
            EXPECT_EQ(bytes.size(), 12u << 20) << name;
        }
    }
    EXPECT_EQ(large, 5u);
    EXPECT_LE(total, X11SelectionReader::byteLimit);
    EXPECT_EQ(content.leftOut, std::vector<std::string>{"application/x-large-f"});
}

// What the clipboard holds goes beyond what a snapshot takes: a copy over it could not put it
// all back, so none is typed, and the clipboard stays with its owner, every format whole. The
// log names the formats that did not fit, never their bytes.
TEST_F(ClipboardReadBoundsTest, aClipboardBeyondTheByteLimitIsLeftAsItIsAndNoCopyIsTyped) {
    if (QStandardPaths::findExecutable("xclip").isEmpty()) GTEST_SKIP() << "xclip is not installed";
    const auto formats = largeFormats();
    X11TestClient owner;
    const auto before = clipboard->changeCount();
    owner.ownClipboard("原来复制的字", formats);
    waitForChange(before);
    X11TestClient editor;
    editor.copyOnControlC("划词的原文");
    editor.activate();
    test::ScopedLogCapture log;
    const std::string tooLarge = "剪贴板内容过大";
    // 72 MiB may not arrive within the read's second on a busy machine; a read that runs out
    // of time leaves the clipboard alone too, and the capture is made again.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE(attempt);
        std::optional<std::string> captured = "unset";
        test::runBesideEventLoop(
            [&] { captured = app::ClipboardCapture::copyViaSimulatedCtrlC(*clipboard); });
        EXPECT_EQ(captured, std::nullopt);
        if (log.sink().allText().find(tooLarge) != std::string::npos) break;
    }
    std::vector<std::string> lines;
    for (const LogRecord& record : log.sink().records())
        if (record.message.find(tooLarge) != std::string::npos) lines.push_back(record.message);
    ASSERT_EQ(lines.size(), 1u) << log.sink().allText();
    EXPECT_NE(lines[0].find("application/x-large-f"), std::string::npos) << lines[0];
    for (char c = 'a'; c <= 'e'; ++c)
        EXPECT_EQ(lines[0].find(std::string("application/x-large-") + c), std::string::npos)
            << lines[0];
    EXPECT_EQ(lines[0].find("ffff"), std::string::npos) << "the log holds no content";
    EXPECT_EQ(lines[0].find("原来复制的字"), std::string::npos) << "the log holds no content";

    EXPECT_EQ(editor.keyPresses(), 0);
    EXPECT_EQ(platform::X11Display::shared().selectionOwner("CLIPBOARD"), owner.window());
    EXPECT_EQ(pasted("UTF8_STRING"), "原来复制的字");
    for (const auto& [name, bytes] : formats) {
        const auto back = pasted(name);
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_EQ(back->size(), bytes.size()) << name;
        EXPECT_TRUE(*back == bytes) << name;
    }
}

// The program owned the clipboard when a read began; another program, one that never answers,
// took it before Qt heard of it. The answer comes from what the program had put there, or is
// empty once Qt has dropped it, and never from a Qt read that waits for the other program.
TEST_F(ClipboardReadBoundsTest, theProgramsOwnContentTakenMeanwhileIsNeverWaitedFor) {
    for (const auto mode : {SystemClipboard::Mode::clipboard, SystemClipboard::Mode::selection}) {
        SCOPED_TRACE(mode == SystemClipboard::Mode::clipboard ? "CLIPBOARD" : "PRIMARY");
        QApplication::clipboard()->setText(QStringLiteral("程序自己的字"),
                                           mode == SystemClipboard::Mode::clipboard
                                               ? QClipboard::Clipboard
                                               : QClipboard::Selection);
        pumpUntil([] { return false; }, 50ms);
        std::optional<std::string> own;
        clipboard->readText(mode, [&](std::optional<std::string> text) { own = std::move(text); });
        ASSERT_TRUE(pumpUntil([&] { return own.has_value(); }));
        EXPECT_EQ(own, "程序自己的字");

        X11TestClient hung;
        hung.neverAnswerSelectionRequests();
        // Taken on the server; the interface thread has not turned since.
        if (mode == SystemClipboard::Mode::clipboard)
            hung.ownClipboard("挂起的程序");
        else
            hung.ownPrimary("挂起的程序");
        Heartbeat heartbeat;
        bool answered = false;
        std::optional<std::string> answer;
        const auto start = SteadyClock::now();
        clipboard->readText(mode, [&](std::optional<std::string> text) {
            answered = true;
            answer = std::move(text);
        });
        ASSERT_TRUE(pumpUntil([&] { return answered; }, 10s));
        EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
        if (answer) {
            EXPECT_EQ(answer, "程序自己的字");
            EXPECT_LT(since(start), interfaceLatency);
        }
        // From a capture thread, while the hung program holds it.
        std::optional<std::string> later = "unset";
        test::runBesideEventLoop([&] { later = clipboard->text(mode); });
        EXPECT_EQ(later, std::nullopt);
        EXPECT_LT(heartbeat.longestGap(), interfaceLatency);
    }
}
