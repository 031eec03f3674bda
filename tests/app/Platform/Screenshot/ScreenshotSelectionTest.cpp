// The region selection overlay on the test X server, driven by XTest from another connection
// as a user's mouse and keyboard would, bare and under openbox.
#include "tests/app/Platform/DisplayTestSuite.hpp"

#include "app/Platform/Screenshot/ScreenshotSelectionController.hpp"
#include "app/Platform/Screenshot/SelectionView.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/OpenboxSession.hpp"
#include "tests/app/UI/Support/PaintedWindow.hpp"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>

namespace quillora::test {
namespace {

using namespace std::chrono_literals;
using app::ScreenRegion;
using app::ScreenshotSelectionController;
namespace ScreenCoordinates = app::ScreenCoordinates;

// Two colours, left and right, under the place the test drags over.
void paintTwoTone(QPainter& p, const QRect& area) {
    p.fillRect(0, 0, area.width() / 2, area.height(), QColor(220, 120, 20));
    p.fillRect(area.width() / 2, 0, area.width() - area.width() / 2, area.height(),
               QColor(20, 120, 220));
}

// A light desktop with a paragraph on it, so that a capture of the overlay shows its dimming.
void paintDesktop(QPainter& p, const QRect& area) {
    p.fillRect(area, QColor(236, 239, 244));
    QFont font;
    font.setPixelSize(20);
    p.setFont(font);
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRect(560, 140, 640, 300), Qt::TextWordWrap,
               QString::fromUtf8("截图翻译：框选屏幕上的一块区域，识别其中的文字并翻译。\n"
                                 "Drag out a region of the screen to read and translate it."));
}

class ScreenshotSelectionTest : public DisplayTestSuite,
                                public testing::WithParamInterface<WindowManager> {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        windowManager = startWindowManager(GetParam());
        if (GetParam() == WindowManager::openbox && !windowManager)
            GTEST_SKIP() << "openbox did not start";
        ASSERT_TRUE(pointer.isOpen());
    }
    void TearDown() override {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        windowManager.reset();
    }

    // Opens a selection and waits until the overlay is on screen with the input taken.
    void open() {
        completions = 0;
        region.reset();
        controller->selectRegion([this](std::optional<ScreenRegion> r) {
            ++completions;
            region = std::move(r);
        });
        ASSERT_TRUE(controller->isOpen());
        ASSERT_TRUE(pumpUntil(
            [&] {
                return controller->overlay() && controller->overlay()->windowHandle() &&
                       controller->overlay()->windowHandle()->isExposed();
            },
            10s));
        settle();
    }
    static void settle() {
        pumpUntil([] { return false; }, 150ms);
    }
    bool finished() {
        return pumpUntil([&] { return completions > 0; }, 3s);
    }
    void drag(QPoint from, QPoint to) {
        pointer.drag(from.x(), from.y(), to.x() - from.x(), to.y() - from.y());
    }
    // The press and the moves of a drag, the button still held.
    void holdDrag(QPoint from, QPoint to) {
        pointer.moveTo(from.x(), from.y());
        settle();
        pointer.press();
        settle();
        constexpr int steps = 6;
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            pointer.moveTo(p.x(), p.y());
            pumpUntil([] { return false; }, 20ms);
        }
        settle();
    }
    // A desktop behind a two-tone window at `target`, both on screen.
    void showTwoToneOverDesktop(const QRect& target) {
        desktop = std::make_unique<PaintedWindow>(QGuiApplication::primaryScreen()->geometry(),
                                                  paintDesktop, Qt::WindowFlags{});
        desktop->show();
        ASSERT_TRUE(pumpUntil([&] { return desktop->windowHandle()->isExposed(); }));
        twoTone = std::make_unique<PaintedWindow>(target, paintTwoTone, Qt::WindowFlags{});
        twoTone->show();
        ASSERT_TRUE(pumpUntil([&] { return twoTone->windowHandle()->isExposed(); }));
        settle();
    }
    QString captureName(const char* state) const {
        std::ostringstream name;
        name << "screenshot-selection-" << state << "-" << GetParam() << ".png";
        return QString::fromStdString(name.str());
    }

    std::unique_ptr<OpenboxSession> windowManager;
    std::unique_ptr<PaintedWindow> desktop, twoTone;
    std::unique_ptr<ScreenshotSelectionController> controller =
        std::make_unique<ScreenshotSelectionController>();
    XTestPointer pointer;
    int completions = 0;
    std::optional<ScreenRegion> region;
};

TEST_P(ScreenshotSelectionTest, aDragGivesItsGlobalRectangleAndThePixelsUnderIt) {
    const QRect target(200, 150, 300, 200);
    ASSERT_NO_FATAL_FAILURE(showTwoToneOverDesktop(target));

    open();
    holdDrag(QPoint(200, 150), QPoint(380, 290));
    // The overlay mid-drag: the frozen screen dimmed, the selection lighter and outlined.
    EXPECT_TRUE(controller->overlay()->isDragging());
    EXPECT_TRUE(controller->overlay()->grab().save(screenshotFile(captureName("dragging"))));
    pointer.moveTo(500, 350);
    settle();
    pointer.release();
    ASSERT_TRUE(finished());
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(controller->isOpen());
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->rect, ScreenCoordinates::fromQt(target));
    // Cut from the picture taken before the overlay came: no dimming in it.
    ASSERT_EQ(region->image.size(), target.size());
    EXPECT_EQ(region->image.pixelColor(20, 100), QColor(220, 120, 20));
    EXPECT_EQ(region->image.pixelColor(280, 100), QColor(20, 120, 220));
    // The input is the user's again: nothing holds the pointer or the keyboard.
    settle();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST_P(ScreenshotSelectionTest, escapeOrATinyDragGiveNothing) {
    open();
    pointer.tapKey(XK_Escape);
    ASSERT_TRUE(finished());
    EXPECT_FALSE(region.has_value());
    EXPECT_FALSE(controller->isOpen());

    // A drag 4 points tall is a cancel; a plain click too.
    open();
    drag(QPoint(300, 300), QPoint(500, 304));
    ASSERT_TRUE(finished());
    EXPECT_FALSE(region.has_value());

    open();
    drag(QPoint(300, 300), QPoint(300, 300));
    ASSERT_TRUE(finished());
    EXPECT_FALSE(region.has_value());

    // 5 x 5 is a region.
    open();
    drag(QPoint(300, 300), QPoint(305, 305));
    ASSERT_TRUE(finished());
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->rect, ScreenCoordinates::fromQt(QRect(300, 300, 5, 5)));
}

TEST_P(ScreenshotSelectionTest, escapeCancelsEvenWhileAnotherWindowWithAnEscapeShortcutIsActive) {
    // A window of the program that closes on Escape (as the main window does), active.
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    int shortcutFired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutFired; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return window.isActiveWindow(); }, 5s));

    // Escape arriving before the focus has moved to the overlay (a quick key, a slow window
    // manager): the overlay's, not the shortcut's.
    controller->selectRegion([this](std::optional<ScreenRegion> r) {
        ++completions;
        region = std::move(r);
    });
    ASSERT_TRUE(controller->isOpen());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(controller->overlay(), &escape);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(region.has_value());
    EXPECT_FALSE(controller->isOpen());
    EXPECT_EQ(shortcutFired, 0) << "the key was the overlay's";
}

TEST_P(ScreenshotSelectionTest, otherKeysAndTheRightButtonLeaveTheSelectionOpen) {
    open();
    pointer.tapKey(XK_a);
    pointer.click(400, 400, 3);
    settle();
    EXPECT_TRUE(controller->isOpen());
    EXPECT_EQ(completions, 0);
    // A drag upward and to the left gives the same rectangle as one down and right.
    drag(QPoint(600, 500), QPoint(450, 420));
    ASSERT_TRUE(finished());
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->rect, ScreenCoordinates::fromQt(QRect(450, 420, 150, 80)));
}

// A selection asked for while one is open (another command, from the menu or the bus)
// replaces it: the open overlay closes, the new one opens and takes the drag, and the earlier
// completion is never called. A closed overlay lets go of its picture of the screen at once,
// so requests that come in a flood hold one picture, not one each; and the new overlay shows
// the screen as it was, not the closed overlay nor windows still repainting after it.
TEST_P(ScreenshotSelectionTest, aSelectionAskedForWhileOneIsOpenReplacesIt) {
    const QRect target(200, 150, 300, 200);
    ASSERT_NO_FATAL_FAILURE(showTwoToneOverDesktop(target));

    int earlier = 0;
    controller->selectRegion([&](std::optional<ScreenRegion>) { ++earlier; });
    ASSERT_TRUE(controller->isOpen());
    ASSERT_TRUE(pumpUntil([&] { return controller->overlay()->windowHandle()->isExposed(); }));
    settle();
    for (int i = 0; i < 20; ++i) {
        QPointer<app::SelectionView> before = controller->overlay();
        controller->selectRegion([&](std::optional<ScreenRegion>) { ++earlier; });
        ASSERT_TRUE(controller->isOpen());
        ASSERT_NE(controller->overlay(), before.data());
        // Not yet deleted (that waits for the event loop), but hidden and without its picture.
        ASSERT_TRUE(before);
        EXPECT_FALSE(before->isVisible());
        EXPECT_TRUE(before->frozenScreen().isNull());
    }
    open();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int selectionViews = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        selectionViews += qobject_cast<app::SelectionView*>(widget) != nullptr;
    EXPECT_EQ(selectionViews, 1);
    const QImage& picture = controller->overlay()->frozenScreen();
    EXPECT_EQ(picture.pixelColor(target.x() + 20, target.y() + 100), QColor(220, 120, 20));
    EXPECT_EQ(picture.pixelColor(target.right() - 20, target.y() + 100), QColor(20, 120, 220));
    EXPECT_TRUE(controller->overlay()->grab().save(screenshotFile(captureName("replaced"))));

    drag(target.topLeft(), target.topLeft() + QPoint(target.width(), target.height()));
    ASSERT_TRUE(finished());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(earlier, 0) << "a replaced selection's completion ran";
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->rect, ScreenCoordinates::fromQt(target));
    ASSERT_EQ(region->image.size(), target.size());
    EXPECT_EQ(region->image.pixelColor(20, 100), QColor(220, 120, 20));
    EXPECT_FALSE(controller->isOpen());
    settle();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST_P(ScreenshotSelectionTest, coversTheScreenUnderThePointer) {
    pointer.moveTo(640, 400);
    settle();
    open();
    EXPECT_EQ(controller->overlay()->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_EQ(controller->overlay()->frozenScreen().size(),
              QGuiApplication::primaryScreen()->geometry().size());
    controller.reset(); // the program ending with a selection open: no completion, no window
    EXPECT_EQ(completions, 0);
}

TEST_P(ScreenshotSelectionTest, aDragStaysOnTheScreenTheSelectionOpenedOn) {
    // The overlay of the left one of two screens: the X server's other part stands for the
    // right screen, where the pointer goes on while the button is held.
    const QRect leftScreen(0, 0, 400, 300);
    QImage frozen(leftScreen.size(), QImage::Format_RGB32);
    frozen.fill(QColor(236, 239, 244));
    app::SelectionView view(frozen);
    view.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    view.setGeometry(leftScreen);
    std::optional<QRectF> taken;
    QObject::connect(&view, &app::SelectionView::finished,
                     [&](const QRectF& rect) { taken = rect; });
    view.show();
    ASSERT_TRUE(pumpUntil([&] { return view.windowHandle()->isExposed(); }, 10s));
    settle();

    holdDrag(QPoint(100, 120), QPoint(700, 500));
    pointer.release();
    ASSERT_TRUE(pumpUntil([&] { return taken.has_value(); }, 3s));
    EXPECT_EQ(*taken, QRectF(100, 120, 300, 180)) << "cut at the screen's edges";

    // Off the top-left corner too.
    taken.reset();
    holdDrag(QPoint(300, 200), QPoint(-50, -40));
    pointer.release();
    ASSERT_TRUE(pumpUntil([&] { return taken.has_value(); }, 3s));
    EXPECT_EQ(*taken, QRectF(0, 0, 300, 200));
}

INSTANTIATE_TEST_SUITE_P(, ScreenshotSelectionTest,
                         testing::Values(WindowManager::none, WindowManager::openbox),
                         windowManagerTestName);

} // namespace
} // namespace quillora::test
