#include "app/Platform/Capture/TextCaptureService.hpp"

#include "app/Platform/Capture/ClipboardCapture.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Support/OpenboxSession.hpp"

#include "platform/x11/X11Display.hpp"

#include <QProcess>
#include <QStandardPaths>

using namespace quillora;
using quillora::app::TextCaptureService;
using quillora::platform::SystemClipboard;
using quillora::test::runBesideEventLoop;
using quillora::test::WindowManager;
using quillora::test::X11TestClient;

namespace {
class TextCaptureServiceTest : public test::DisplayTestSuite {
protected:
    // As the shell runs it: off the interface thread, which keeps serving the clipboard.
    std::optional<CapturedText> capture() {
        std::optional<CapturedText> result;
        runBesideEventLoop([&] { result = service.captureSelection(); });
        return result;
    }
    std::shared_ptr<SystemClipboard> shared = TextCaptureService::makeSharedClipboard();
    SystemClipboard& clipboard = *shared;
    TextCaptureService service{shared};
};
} // namespace

TEST_F(TextCaptureServiceTest,
       readsThePrimarySelectionOfTheActiveClientWithoutTouchingTheClipboard) {
    X11TestClient editor;
    editor.ownPrimary("  选中的文字 selected\n");
    editor.copyOnControlC("不该被复制");
    editor.activate();
    const auto changes = clipboard.changeCount();

    EXPECT_EQ(capture(), (CapturedText{"选中的文字 selected", CaptureMethod::accessibility}));
    EXPECT_EQ(editor.keyPresses(), 0);
    EXPECT_EQ(clipboard.changeCount(), changes);
}

TEST_F(TextCaptureServiceTest, passesOverAStaleSelectionAndCopiesFromTheActiveWindow) {
    X11TestClient previousOwner;
    previousOwner.ownClipboard("之前的剪贴板", {{"text/html", "<b>之前的剪贴板</b>"}});
    X11TestClient behind;
    behind.ownPrimary("别处的旧选区");
    X11TestClient editor;
    editor.copyOnControlC("  新选区\n");
    editor.activate();

    EXPECT_EQ(capture(), (CapturedText{"新选区", CaptureMethod::clipboardSimulated}));
    EXPECT_GE(editor.keyPresses(), 1);

    // Every saved format is back, served by this process now.
    X11TestClient reader;
    EXPECT_EQ(reader.readClipboard("UTF8_STRING"), "之前的剪贴板");
    EXPECT_EQ(reader.readClipboard("text/html"), "<b>之前的剪贴板</b>");
}

TEST_F(TextCaptureServiceTest, anApplicationIgnoringTheCopyLeavesTheClipboardAsItWas) {
    X11TestClient previousOwner;
    previousOwner.ownClipboard("原样保留");
    X11TestClient deaf; // does not answer Ctrl+C
    deaf.activate();

    EXPECT_EQ(capture(), std::nullopt);
    EXPECT_GE(deaf.keyPresses(), 1);
    X11TestClient reader;
    EXPECT_EQ(reader.readClipboard("UTF8_STRING"), "原样保留");
}

TEST_F(TextCaptureServiceTest, neverTypesTheCopyIntoATerminal) {
    for (auto [instance, cls] : {std::pair{"xterm", "XTerm"},
                                 {"gnome-terminal-server", "Gnome-terminal"},
                                 {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}}) {
        X11TestClient terminal(instance, cls);
        terminal.copyOnControlC("不该被复制");
        terminal.activate();
        EXPECT_EQ(capture(), std::nullopt) << instance;
        EXPECT_EQ(terminal.keyPresses(), 0) << instance;
    }
}

TEST_F(TextCaptureServiceTest, clipboardTextIsTrimmedAndRefusesPasswordManagerContent) {
    X11TestClient owner;
    // Each copy is read once the change has reached the application, as the shell does.
    auto copy = [&](const std::string& text, const std::map<std::string, std::string>& formats) {
        const auto before = clipboard.changeCount();
        owner.ownClipboard(text, formats);
        ASSERT_TRUE(test::pumpUntil([&] { return clipboard.changeCount() != before; }));
    };
    copy("\n  剪贴板里的字 \t", {});
    EXPECT_EQ(service.clipboardText(), "剪贴板里的字");
    copy("   \n", {});
    EXPECT_EQ(service.clipboardText(), std::nullopt);
    copy("hunter2-secret-password", {{"x-kde-passwordManagerHint", "secret"}});
    EXPECT_EQ(service.clipboardText(), std::nullopt);
    copy("hunter2-visible", {{"x-kde-passwordManagerHint", "public"}});
    EXPECT_EQ(service.clipboardText(), "hunter2-visible");
}

namespace {

// xclip owning PRIMARY, as after `printf … | xclip -selection primary`: a client with no window
// on screen that answers for the selection until it is taken or the object goes.
class SelectionTool {
public:
    static bool installed() { return !QStandardPaths::findExecutable("xclip").isEmpty(); }

    // `target` is the one type xclip offers besides TARGETS; `bytes` go to it unconverted.
    SelectionTool(const std::string& bytes, const std::string& target) {
        auto& display = platform::X11Display::shared();
        const auto before = display.selectionOwner("PRIMARY");
        // In the foreground (-quiet), so that this object ends it.
        process_.start("xclip", {"-quiet", "-selection", "primary", "-target",
                                 QString::fromStdString(target)});
        process_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        process_.closeWriteChannel();
        owning_ = process_.waitForStarted() && test::pumpUntil([&] {
                      const auto owner = display.selectionOwner("PRIMARY");
                      return owner && owner != before;
                  });
    }
    ~SelectionTool() {
        process_.kill();
        process_.waitForFinished();
    }
    bool owning() const { return owning_; }

private:
    QProcess process_;
    bool owning_ = false;
};

class SelectionToolCaptureTest : public TextCaptureServiceTest,
                                 public testing::WithParamInterface<WindowManager> {
protected:
    void SetUp() override {
        TextCaptureServiceTest::SetUp();
        if (IsSkipped()) return;
        if (!SelectionTool::installed()) GTEST_SKIP() << "xclip is not installed";
        windowManager = test::startWindowManager(GetParam());
        if (GetParam() == WindowManager::openbox && !windowManager)
            GTEST_SKIP() << "openbox did not start";
    }
    void TearDown() override { windowManager.reset(); }

    // `client` in front as the user left it. A window manager focuses each window it maps and
    // names it active only once it has, so waiting for the last one made leaves no focus change
    // of the manager's still to come (one would clear the active window for a moment).
    static void inFront(X11TestClient& client, bool managed) {
        if (!managed) client.activate();
        ASSERT_TRUE(test::pumpUntil(
            [&] { return platform::X11Display::shared().activeWindow() == client.window(); }));
    }

    std::unique_ptr<test::OpenboxSession> windowManager;
};

} // namespace

TEST_P(SelectionToolCaptureTest, takesWhatASelectionToolPutInPrimaryWhileATerminalIsInFront) {
    struct Case {
        const char* target;
        std::string bytes;
        std::string captured;
    };
    const std::vector<Case> cases = {
        {"UTF8_STRING", "hello", "hello"},
        {"UTF8_STRING", "  选中的字 selected\n", "选中的字 selected"},
        // Latin-1, as the oldest owners send it.
        {"STRING", "caf\xe9 cr\xe8me", "café crème"},
    };
    X11TestClient terminal("xterm", "XTerm");
    terminal.copyOnControlC("不该被复制");
    inFront(terminal, windowManager != nullptr);
    for (const Case& c : cases) {
        SelectionTool tool(c.bytes, c.target);
        ASSERT_TRUE(tool.owning()) << c.target;
        EXPECT_EQ(capture(), (CapturedText{c.captured, CaptureMethod::accessibility})) << c.target;
    }
    EXPECT_EQ(terminal.keyPresses(), 0);
}

TEST_P(SelectionToolCaptureTest, stillPassesOverTheOldSelectionOfAWindowBehind) {
    X11TestClient behind;
    X11TestClient toolkitProgram;
    X11TestClient terminal("xterm", "XTerm");
    inFront(terminal, windowManager != nullptr);
    // Owned from the window on screen, and from a hidden one beside it as Qt and GTK do: either
    // way the program shows a window, so its selection is an old one.
    behind.ownPrimary("别处的旧选区");
    EXPECT_EQ(capture(), std::nullopt);
    toolkitProgram.ownPrimaryFromHiddenWindow("工具包程序的旧选区");
    EXPECT_EQ(capture(), std::nullopt);

    // Once a selection tool takes PRIMARY from it, the tool's text is what the user chose.
    SelectionTool tool("hello", "UTF8_STRING");
    ASSERT_TRUE(tool.owning());
    EXPECT_EQ(capture(), (CapturedText{"hello", CaptureMethod::accessibility}));
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, SelectionToolCaptureTest,
                         testing::Values(WindowManager::none, WindowManager::openbox),
                         test::windowManagerTestName);
