// The screenshot roads from end to end, as a user meets them: a window shows text (and codes),
// the screenshot key is pressed through XTest, the selection overlay opens and a drag through
// XTest picks the window's region, Tesseract reads it, an OpenAI-compatible service on
// 127.0.0.1 streams the translation with its key from the Secret Service, and the result panel
// shows it with the continued-capture button; silent OCR leaves the text and the code's payload
// on the clipboard, where another client reads them.

#include "core/Logging/Log.hpp"

#include "app/App/AppContainer.hpp"
#include "app/App/CommandDispatch.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/ScreenshotOCR.hpp"
#include "app/Platform/GlobalHotkeyManager.hpp"
#include "app/Platform/Screenshot/ScreenshotSelectionController.hpp"
#include "app/Platform/Screenshot/SelectionView.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "tests/app/App/LoopbackEngineContainer.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/PaintedWindow.hpp"
#include "tests/support/CodeImages.hpp"

#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QWindow>

#undef Status // Xlib's macro; the view model has a type of that name
#include <nlohmann/json.hpp>

#include <filesystem>

using namespace quillora;
using namespace std::chrono_literals;
using app::AppContainer;
using app::TranslationResultView;
using app::TranslationViewModel;
using test::pumpUntil;
using test::Reply;

namespace {

using test::chatStream;
using test::kChatPath;
const std::string kFirstLine = "Machine translation makes reading easier.";
const std::string kSecondLine = "Select another region to continue.";

// The user's text of a chat request: its last message.
std::string requestedText(const test::RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    return body["messages"].back()["content"].get<std::string>();
}

// A window that shows one line of text, and a QR code when given a payload.
std::unique_ptr<test::PaintedWindow> textWindow(const QRect& geometry, const std::string& text,
                                                const std::string& qrPayload = {}) {
    return std::make_unique<test::PaintedWindow>(
        geometry,
        [text, qrPayload](QPainter& p, const QRect& area) {
            p.fillRect(area, QColor(252, 252, 250));
            QFont font;
            font.setPixelSize(22);
            p.setFont(font);
            p.setPen(QColor(25, 25, 25));
            p.drawText(QPoint(14, 40), QString::fromStdString(text));
            if (qrPayload.empty()) return;
            const QImage code = test::codeImage(ZXing::BarcodeFormat::QRCode, qrPayload, 120);
            p.drawImage(area.width() - code.width() - 10, area.height() - code.height() - 10, code);
        },
        Qt::WindowFlags());
}

class ScreenshotTranslationTest : public test::LoopbackEngineContainerTest {
protected:
    ScreenshotTranslationTest() : LoopbackEngineContainerTest("org.quillora.tests.screenshot") {}

    // Waits for the overlay, then drags over `region` like a hand would.
    void selectOnOverlay(const QRect& region) {
        auto& selection = container->screenshotSelection();
        ASSERT_TRUE(pumpUntil([&] {
            return selection.isOpen() && selection.overlay()->windowHandle() &&
                   selection.overlay()->windowHandle()->isExposed();
        })) << "the screenshot key opened no selection";
        pointer.drag(region.left(), region.top(), region.width(), region.height());
        ASSERT_TRUE(pumpUntil([&] { return !selection.isOpen(); }));
    }

    static void showAndWait(QWidget& window) {
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.windowHandle()->isExposed(); }));
        pumpUntil([] { return false; }, 100ms);
    }

    TranslationResultView* openCard() {
        if (!pumpUntil([&] { return container->resultPanel().isOpen(); }, 20s)) return nullptr;
        return qobject_cast<TranslationResultView*>(container->resultPanel().rootView());
    }

    // Waits for `expected` on the clipboard, as another program reads it.
    static void expectOnClipboard(test::X11TestClient& reader, const std::string& expected) {
        std::optional<std::string> pasted;
        ASSERT_TRUE(pumpUntil(
            [&] {
                pasted = reader.readClipboard("UTF8_STRING");
                return pasted == expected;
            },
            20s))
            << pasted.value_or("<nothing>");
    }

    test::XTestPointer pointer;
};

} // namespace

TEST_F(ScreenshotTranslationTest, theScreenshotKeyEndsInTheResultPanelWithTheTranslation) {
    server.enqueue("POST", kChatPath, chatStream({"机器翻译", "让阅读更轻松。"}));
    server.enqueue("POST", kChatPath, chatStream({"机器翻译让阅读更轻松。\n", "选择另一处继续。"}));
    const QRect first(180, 160, 560, 64), second(180, 420, 560, 64);
    auto one = textWindow(first, kFirstLine), two = textWindow(second, kSecondLine);
    showAndWait(*one);
    showAndWait(*two);

    test::X11TestClient typist;
    typist.activate();
    press(HotkeyAction::translateScreenshot, typist);
    selectOnOverlay(first);

    TranslationResultView* card = openCard();
    ASSERT_NE(card, nullptr) << "no result panel";
    TranslationViewModel* vm = card->viewModel();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->sourceText(), kFirstLine);
    ASSERT_TRUE(
        pumpUntil([&] { return vm->status() == TranslationViewModel::Status::done(); }, 10s));
    EXPECT_EQ(vm->targetText(), "机器翻译让阅读更轻松。");
    ASSERT_GE(server.requestCount(), 1u);
    EXPECT_NE(requestedText(server.requests().front()).find(kFirstLine), std::string::npos);
    // A card from OCR offers the continued capture.
    ASSERT_NE(card->footer()->captureButton(), nullptr);
    EXPECT_TRUE(card->footer()->captureButton()->isVisible());
    pumpUntil([&] {
        return container->resultPanel().panel()->size() ==
               container->resultPanel().panel()->fittingSize();
    });
    EXPECT_TRUE(container->resultPanel().panel()->grab().save(
        test::screenshotFile("screenshot-translation-result.png")));

    // Continued capture: the second region's line joins the text and all is translated again.
    card->footer()->captureButton()->click();
    selectOnOverlay(second);
    ASSERT_TRUE(pumpUntil([&] { return vm->sourceText() == kFirstLine + "\n" + kSecondLine; }, 10s))
        << vm->sourceText();
    ASSERT_TRUE(
        pumpUntil([&] { return vm->status() == TranslationViewModel::Status::done(); }, 10s));
    EXPECT_EQ(vm->targetText(), "机器翻译让阅读更轻松。\n选择另一处继续。");
    EXPECT_TRUE(container->resultPanel().panel()->grab().save(
        test::screenshotFile("screenshot-translation-continued.png")));
}

TEST_F(ScreenshotTranslationTest, inTheFullWindowStyleTheMainWindowTakesTheTextAndContinues) {
    container->settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::fullWindow);
    server.on("POST", kChatPath, chatStream({"译文"}));
    const QRect first(180, 560, 560, 64), second(180, 660, 560, 64);
    auto one = textWindow(first, kFirstLine), two = textWindow(second, kSecondLine);
    showAndWait(*one);
    showAndWait(*two);

    test::X11TestClient typist;
    typist.activate();
    press(HotkeyAction::translateScreenshot, typist);
    selectOnOverlay(first);
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }, 20s));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return view->input() == kFirstLine; }, 10s)) << view->input();
    EXPECT_TRUE(view->isOCRSession());
    ASSERT_NE(view->continueButton(), nullptr);
    EXPECT_TRUE(view->continueButton()->isVisible());

    view->continueButton()->click();
    selectOnOverlay(second);
    EXPECT_TRUE(pumpUntil([&] { return view->input() == kFirstLine + "\n" + kSecondLine; }, 10s))
        << view->input();
    EXPECT_FALSE(container->resultPanel().isOpen());
}

TEST_F(ScreenshotTranslationTest, silentOCRLeavesTheTextAndTheCodeOnTheClipboard) {
    const QRect area(200, 200, 720, 200);
    auto window = textWindow(area, kFirstLine, "https://quillora.example/silent");
    showAndWait(*window);

    test::X11TestClient typist;
    typist.activate();
    press(HotkeyAction::silentScreenshotOCR, typist);
    selectOnOverlay(area);

    expectOnClipboard(typist, kFirstLine + "\nhttps://quillora.example/silent");
    if (HasFatalFailure()) return;
    EXPECT_FALSE(container->resultPanel().isOpen()) << "no window";
    EXPECT_EQ(server.requestCount(), 0u) << "nothing was translated or sent";
}

// Silent OCR asked for (from the bus or the command line; a hot key cannot reach the program
// while the overlay holds the keyboard) over an open screenshot selection: the selection
// becomes silent OCR's, and the drag ends on the clipboard, not in a translation.
TEST_F(ScreenshotTranslationTest, silentOCRAskedForOverAnOpenScreenshotSelectionTakesItOver) {
    const QRect area(200, 200, 720, 200);
    auto window = textWindow(area, kFirstLine, "https://quillora.example/over");
    showAndWait(*window);

    test::X11TestClient typist;
    typist.activate();
    press(HotkeyAction::translateScreenshot, typist);
    auto& selection = container->screenshotSelection();
    ASSERT_TRUE(pumpUntil([&] { return selection.isOpen(); })) << "no selection opened";
    const QPointer<app::SelectionView> screenshotOverlay = selection.overlay();
    container->commands().handle(HotkeyAction::silentScreenshotOCR);
    ASSERT_TRUE(selection.isOpen());
    EXPECT_NE(selection.overlay(), screenshotOverlay.data()) << "the open selection was kept";
    selectOnOverlay(area);

    expectOnClipboard(typist, kFirstLine + "\nhttps://quillora.example/over");
    if (HasFatalFailure()) return;
    pumpUntil([] { return false; }, 300ms);
    EXPECT_FALSE(container->resultPanel().isOpen()) << "the replaced screenshot translation ran";
    EXPECT_EQ(server.requestCount(), 0u);
}
