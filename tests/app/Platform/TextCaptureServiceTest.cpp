#include "app/Platform/Capture/TextCaptureService.hpp"

#include "app/Platform/Capture/ClipboardCapture.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

using namespace quillora;
using quillora::app::TextCaptureService;
using quillora::platform::SystemClipboard;
using quillora::test::runBesideEventLoop;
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
