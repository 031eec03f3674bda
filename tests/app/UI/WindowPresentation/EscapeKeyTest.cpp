// Whose Escape it is, with the windows that close on Escape from any window of the program
// open (the result panel, the main window, the picture translation) and a capture holding the
// keyboard (the region selection, a shortcut recorder that is recording). The keys come from
// another X client, as the user's keyboard does.
#include "app/Platform/Screenshot/ScreenshotSelectionController.hpp"
#include "app/UI/Components/HotkeyRecorder.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/ImageTranslation/ImageOverlayWindowController.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "core/Config/UserDefaults.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace quillora::test {
namespace {

using namespace std::chrono_literals;

enum class Capture { regionSelection, recordingRecorder };

std::ostream& operator<<(std::ostream& out, Capture capture) {
    return out << (capture == Capture::regionSelection ? "regionSelection" : "recordingRecorder");
}

class EscapeKeyTest : public DisplayTestSuite, public testing::WithParamInterface<Capture> {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        // A window of the program with a shortcut recorder in it, as the settings window has.
        host = std::make_unique<QWidget>();
        host->setWindowTitle(QStringLiteral("偏好设置"));
        host->setGeometry(60, 60, 320, 120);
        auto* layout = new QVBoxLayout(host.get());
        field = new QLineEdit;
        layout->addWidget(field);
        recorder = new app::HotkeyRecorder;
        recorder->setCombo(
            KeyCombo{2, ModifierFlags{ModifierFlags::command, ModifierFlags::option}});
        layout->addWidget(recorder);
        QObject::connect(recorder, &app::HotkeyRecorder::comboRecorded,
                         [this](const std::optional<KeyCombo>&) { ++recorded; });
        host->show();
    }
    void TearDown() override {
        selection.reset();
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Gives the recorder's window the keyboard and waits until it has it.
    void turnToHost() {
        host->activateWindow();
        field->setFocus();
        ASSERT_TRUE(pumpUntil([&] { return host->isActiveWindow(); }))
            << "the recorder's window never got the keyboard";
    }
    // Starts the capture under test and waits until it holds the keyboard.
    void startCapture() {
        if (GetParam() == Capture::regionSelection) {
            selection->selectRegion([this](std::optional<app::ScreenRegion> region) {
                ++selections;
                selected = region.has_value();
            });
            ASSERT_TRUE(pumpUntil(
                [&] {
                    return selection->overlay() && selection->overlay()->windowHandle() &&
                           selection->overlay()->windowHandle()->isExposed();
                },
                10s));
        } else {
            QTest::mouseClick(recorder, Qt::LeftButton);
            ASSERT_TRUE(recorder->isRecording());
        }
        pumpUntil([] { return false; }, 150ms);
        ASSERT_FALSE(captureEnded()) << "the capture ended by itself";
    }
    bool captureEnded() const {
        if (GetParam() == Capture::regionSelection) return selections == 1 && !selection->isOpen();
        return !recorder->isRecording();
    }

    TempDir dir{"quillora-escape-key"};
    UserDefaults defaults{dir / "defaults.json"};
    std::unique_ptr<QWidget> host;
    QLineEdit* field = nullptr;
    app::HotkeyRecorder* recorder = nullptr;
    int recorded = 0;
    std::unique_ptr<app::ScreenshotSelectionController> selection =
        std::make_unique<app::ScreenshotSelectionController>();
    int selections = 0;
    bool selected = false;
    X11TestClient typist;
};

// Escape while a capture holds the keyboard ends the capture with nothing (no region, no new
// shortcut) and closes none of the windows that Escape closes; the next Escape closes the
// window as before.
TEST_P(EscapeKeyTest, aCapturesEscapeEndsItAloneAndTheNextEscapeClosesTheWindow) {
    app::FloatingPanelController resultPanel;
    app::MainWindowController mainWindow(
        defaults, [](app::MainWindowController::ContentHooks) { return new QLineEdit; });
    app::ImageOverlayWindowController picture;
    QImage image(QSize(240, 120), QImage::Format_RGB32);
    image.fill(QColor(200, 220, 240));
    struct Window {
        const char* name;
        // Opens the window and returns it.
        std::function<QWidget*()> open;
        std::function<bool()> isOpen;
    };
    const std::vector<Window> windows = {
        {"result panel",
         [&]() -> QWidget* {
             resultPanel.show(new QLabel(QString::fromUtf8("我有一只狗。")), QPoint(500, 400));
             return resultPanel.panel();
         },
         [&] { return resultPanel.isOpen(); }},
        {"main window",
         [&]() -> QWidget* {
             mainWindow.show();
             return mainWindow.panel();
         },
         [&] { return mainWindow.isShown(); }},
        {"picture translation",
         [&] {
             picture.show(image, image, Rect(500, 200, 240, 120));
             return picture.window();
         },
         [&] { return picture.state() == app::ImageOverlayWindowController::State::showing; }},
    };
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        selections = 0;
        recorded = 0;
        QWidget* shown = window.open();
        ASSERT_TRUE(window.isOpen());
        // On the screen first: a window asks for the keyboard (the main window does) once it
        // is mapped, which would end a recording begun before.
        ASSERT_TRUE(pumpUntil([&] { return shown->windowHandle()->isExposed(); }));
        pumpUntil([] { return false; }, 100ms);
        ASSERT_NO_FATAL_FAILURE(turnToHost());
        ASSERT_NO_FATAL_FAILURE(startCapture());

        typist.typeKeys({XK_Escape});
        ASSERT_TRUE(pumpUntil([&] { return captureEnded(); }))
            << "the capture never got its Escape";
        EXPECT_FALSE(selected) << "a cancelled selection gave a region";
        EXPECT_EQ(recorded, 0) << "a cancelled recording reported a shortcut";
        EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Alt+D"));
        pumpUntil([] { return false; }, 150ms);
        EXPECT_TRUE(window.isOpen()) << "the capture's Escape closed the window";

        ASSERT_NO_FATAL_FAILURE(turnToHost());
        typist.typeKeys({XK_Escape});
        EXPECT_TRUE(pumpUntil([&] { return !window.isOpen(); })) << "the next Escape left it open";
    }
}

INSTANTIATE_TEST_SUITE_P(, EscapeKeyTest,
                         testing::Values(Capture::regionSelection, Capture::recordingRecorder),
                         [](const testing::TestParamInfo<Capture>& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

} // namespace
} // namespace quillora::test
