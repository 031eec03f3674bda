// Image translation from end to end, as a user meets it: a window shows English text, the
// image-translation key is pressed through XTest, a drag through XTest selects the window's
// region, Tesseract reads it, an OpenAI-compatible service on 127.0.0.1 translates the numbered
// batch with its key from the Secret Service, and the translated picture lies over the region;
// its buttons compare, copy and save, and Escape typed into another client closes it. With the
// service failing, the user reads its message and no picture appears.

#include "app/App/AppContainer.hpp"
#include "app/App/ImageTranslation.hpp"
#include "app/Platform/Screenshot/ScreenshotSelectionController.hpp"
#include "app/Platform/Screenshot/SelectionView.hpp"
#include "app/UI/ImageTranslation/ImageOverlayWindowController.hpp"
#include "app/UI/ImageTranslation/PastedImageView.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/App/LoopbackEngineContainer.hpp"
#include "tests/app/Platform/UrlCatcher.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/PaintedWindow.hpp"
#include "tests/app/UI/Support/X11Probe.hpp"
#include "tests/support/EngineTestSupport.hpp"

#include <QDesktopServices>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QToolButton>
#include <QWindow>

#include <X11/keysym.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>

using namespace quillora;
using namespace std::chrono_literals;
using app::ImageOverlayWindowController;
using test::pumpUntil;
using test::Reply;

namespace {

using test::kChatPath;
// Both lines serve twice: they are painted into the window and then looked for in the request, so
// the test passes only when Tesseract reads them letter for letter.
const std::string kFirstLine = "Open the settings window";
const std::string kSecondLine = "Save all changes before closing";
// One rectangle in root coordinates places the window, guides the drag and is the geometry
// expected of the picture. The text baselines, at 48 and 118, must stay within its height of 150.
const QRect kRegion(180, 160, 600, 150);

// The numbered batch is the content of the last message, so any messages before it are passed
// over.
std::string requestedText(const test::RecordedRequest& request) {
    return nlohmann::json::parse(request.body)["messages"].back()["content"].get<std::string>();
}

// Two lines of dark text on a light window, a paragraph apart.
std::unique_ptr<test::PaintedWindow> textWindow(bool withText = true) {
    // The flag is captured by value because the painter runs later, on each paint, when this
    // function has long returned.
    return std::make_unique<test::PaintedWindow>(
        kRegion,
        [withText](QPainter& p, const QRect& area) {
            p.fillRect(area, QColor(250, 250, 248));
            // The background is filled before this return, so a window without text still gives
            // the recogniser an even, light picture.
            if (!withText) return;
            QFont font;
            // A size in pixels keeps the letters equally large whatever the screen's DPI. With
            // baselines 70 pixels apart, the gap is far wider than a 24-pixel line, which is what
            // lets the two lines count as two paragraphs.
            font.setPixelSize(24);
            p.setFont(font);
            p.setPen(QColor(25, 25, 25));
            p.drawText(QPoint(20, 48), QString::fromStdString(kFirstLine));
            p.drawText(QPoint(20, 118), QString::fromStdString(kSecondLine));
        },
        Qt::WindowFlags());
}

// Gives null while no visible top-level widget has the name, and also when the one found is not a
// message box. Tests can therefore poll it until the box appears.
QMessageBox* visibleBox(const char* objectName) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String(objectName) && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

class ImageTranslationFlowTest : public test::LoopbackEngineContainerTest {
protected:
    ImageTranslationFlowTest()
        : LoopbackEngineContainerTest("org.quillora.tests.imagetranslation") {}

    void TearDown() override {
        // The handler goes first, since Qt keeps only a pointer to the receiver. The picture is
        // closed while the container still exists, and the check covers a set-up that ended before
        // making one.
        QDesktopServices::unsetUrlHandler("file");
        if (container) container->imageOverlay().dismiss(false);
        LoopbackEngineContainerTest::TearDown();
    }

    // Shows the text window, presses the key as `typist` and selects the window's region.
    void translateRegion(test::X11TestClient& typist, bool withText = true) {
        window = textWindow(withText);
        window->show();
        ASSERT_TRUE(pumpUntil([&] { return window->windowHandle()->isExposed(); }));
        // The predicate never holds, so this simply runs events for 100 ms, giving the exposed
        // window time to be painted before its pixels are captured.
        pumpUntil([] { return false; }, 100ms);
        // The key is pressed with another client active, as when the user works in a different
        // program.
        typist.activate();
        press(HotkeyAction::imageTranslate, typist);
        auto& selection = container->screenshotSelection();
        ASSERT_TRUE(pumpUntil(
            [&] {
                // The selection may be open before its overlay has a native window, so each step
                // is checked before the next is used. Dragging before exposure could miss the
                // overlay.
                return selection.isOpen() && selection.overlay()->windowHandle() &&
                       selection.overlay()->windowHandle()->isExposed();
            },
            20s))
            << "the image-translation key opened no selection";
        // The drag runs from (180, 160) over 600 by 150 pixels, exactly the text window.
        pointer.drag(kRegion.left(), kRegion.top(), kRegion.width(), kRegion.height());
        ASSERT_TRUE(pumpUntil([&] { return !selection.isOpen(); }));
    }

    ImageOverlayWindowController& overlay() { return container->imageOverlay(); }

    // Held by the fixture, not by translateRegion, so that the text stays on screen after the
    // helper returns.
    std::unique_ptr<test::PaintedWindow> window;
    test::XTestPointer pointer;
};

} // namespace

TEST_F(ImageTranslationFlowTest, theKeyEndsWithTheTranslatedPictureOverTheRegion) {
    // The reply is queued before the key is pressed, and its two numbers answer the two paragraphs
    // expected in the batch.
    server.enqueue("POST", kChatPath, test::chatAnswer("1. 打开设置窗口\n2. 关闭前保存所有更改"));
    QSignalSpy presented(&container->imageTranslation(), &app::ImageTranslation::presented);
    // A marker that must survive until the copy button is clicked; any earlier write to the
    // clipboard would replace it.
    container->systemClipboard().writeText("kept until the user copies");
    test::X11TestClient typist;
    translateRegion(typist);

    ASSERT_TRUE(pumpUntil([&] { return presented.count() == 1; }, 60s)) << "no picture came";
    // One numbered batch with both recognised paragraphs.
    ASSERT_EQ(server.requestCount(), 1u);
    const std::string batch = requestedText(server.requests().front());
    EXPECT_EQ(batch.rfind("1. ", 0), 0u) << batch;
    EXPECT_NE(batch.find(kFirstLine), std::string::npos) << batch;
    // The line break and the number together show that the second paragraph became an item of its
    // own and was not joined to the first.
    EXPECT_NE(batch.find("\n2. " + kSecondLine), std::string::npos) << batch;
    const auto& regions = container->imageTranslation().regions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].translatedText, "打开设置窗口");

    ASSERT_EQ(overlay().state(), ImageOverlayWindowController::State::showing);
    app::PastedImageView* view = overlay().resultView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil(
        [&] { return test::X11Probe::isViewable(static_cast<std::uint32_t>(view->winId())); }));
    EXPECT_EQ(test::X11Probe::rootGeometry(static_cast<std::uint32_t>(view->winId())), kRegion);
    // The pointer rests on the picture so that the toolbar is fully opaque in the saved capture.
    pointer.moveTo(kRegion.center().x(), kRegion.center().y());
    pumpUntil([&] { return view->toolbarOpacity() == 1; });
    EXPECT_TRUE(test::saveCapture(*view, "image-translation-flow-result.png"));
    // Painted over in place: the clipboard is the user's until they copy.
    EXPECT_EQ(
        container->systemClipboard().text(platform::SystemClipboard::Mode::clipboard).value_or(""),
        "kept until the user copies");

    view->toggleButton()->click();
    EXPECT_TRUE(view->showingOriginal());
    // The second click returns to the translated picture, so the steps below do not start from the
    // original.
    view->toggleButton()->click();

    view->copyButton()->click();
    // Another client reads the clipboard, so the text must really travel through the X server.
    // Pumping keeps this process able to answer the request. The numbers of the batch are gone
    // from the copied lines.
    EXPECT_TRUE(pumpUntil([&] {
        return typist.readClipboard("UTF8_STRING") ==
               std::string("打开设置窗口\n关闭前保存所有更改");
    })) << "the clipboard does not hold the translations";

    test::UrlCatcher viewer;
    QDesktopServices::setUrlHandler("file", &viewer, "open");
    // Declared after the catcher and so destroyed before it: the handler is removed while its
    // receiver still exists, even when an assertion leaves the test early.
    const auto stopCatching = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
    QSignalSpy saved(&container->imageTranslation(), &app::ImageTranslation::saved);
    view->saveButton()->click();
    ASSERT_EQ(saved.count(), 1);
    ASSERT_EQ(viewer.opened.size(), 1u);
    const std::filesystem::path file = QUrl(viewer.opened[0]).toLocalFile().toStdString();
    EXPECT_EQ(file.filename().string().rfind(app::ImageTranslation::filePrefix, 0), 0u);
    EXPECT_EQ(file.extension(), ".png");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file-type bits from the mode. What remains must let the owner alone read
    // and write the file, and below, the owner alone enter its directory.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const QImage written(QString::fromStdString(file.string()));
    // The view's size is in logical pixels and the file's in device pixels: a view of 600 by 150
    // at a ratio of 2 would need a file of 1200 by 300.
    EXPECT_EQ(written.size(), view->size() * view->devicePixelRatio());
    EXPECT_EQ(overlay().state(), ImageOverlayWindowController::State::showing);

    // Escape typed into another client closes the picture and stays with that client.
    typist.activate();
    pumpUntil([] { return false; }, 300ms); // the key presses of the hot key are counted
    const int keysBefore = typist.keyPresses();
    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil(
        [&] { return overlay().state() == ImageOverlayWindowController::State::hidden; }));
    // Exactly one more key press: Escape is neither swallowed by the picture nor delivered twice.
    EXPECT_TRUE(pumpUntil([&] { return typist.keyPresses() == keysBefore + 1; }))
        << "the other client lost its Escape";
}

TEST_F(ImageTranslationFlowTest, aFailingServiceShowsItsMessageAndNoPicture) {
    // One failure is queued and one request is expected, so a retry would show in the request
    // count below.
    server.enqueue("POST", kChatPath, Reply::json(500, R"({"error":{"message":"boom"}})"));
    QSignalSpy failed(&container->imageTranslation(), &app::ImageTranslation::failed);
    container->systemClipboard().writeText("untouched");
    test::X11TestClient typist;
    translateRegion(typist);

    ASSERT_TRUE(pumpUntil([&] { return failed.count() == 1; }, 60s));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (box = visibleBox("imageTranslationFailed")) != nullptr; }));
    // The box must carry the program's own wording with the status code, here 500.
    EXPECT_NE(box->informativeText().toStdString().find("服务返回错误（500）"), std::string::npos)
        << box->informativeText().toStdString();
    EXPECT_EQ(server.requestCount(), 1u) << "a failed batch was retried block by block";
    // The result of this wait is not checked; the expectation after it reports the actual state if
    // the overlay has not closed in time.
    pumpUntil([&] { return overlay().state() == ImageOverlayWindowController::State::hidden; });
    EXPECT_EQ(overlay().state(), ImageOverlayWindowController::State::hidden);
    EXPECT_EQ(overlay().resultView(), nullptr);
    EXPECT_EQ(
        container->systemClipboard().text(platform::SystemClipboard::Mode::clipboard).value_or(""),
        "untouched");
    EXPECT_TRUE(test::saveCapture(*box, "image-translation-failure-alert.png"));
    box->close();
}

TEST_F(ImageTranslationFlowTest, aRegionWithoutTextSaysSoAndAsksNoEngine) {
    test::X11TestClient typist;
    translateRegion(typist, false);
    QMessageBox* box = nullptr;
    // No reply was queued for the service, because the run must end at recognition, before any
    // request is made.
    ASSERT_TRUE(
        pumpUntil([&] { return (box = visibleBox("imageTranslationNoText")) != nullptr; }, 60s));
    EXPECT_EQ(box->text(), "未识别到文字");
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(overlay().state(), ImageOverlayWindowController::State::hidden);
    box->close();
}
