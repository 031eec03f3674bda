// Screen capture against the test X server: a window of known content is read back from the
// root window at a known rectangle, pixel for pixel, with the pointer over it.
#include "tests/app/Platform/DisplayTestSuite.hpp"

#include "app/Platform/Screenshot/ScreenCapturer.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "platform/screen/ScreenGrab.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/PaintedWindow.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace quillora::test {
namespace {

using app::ScreenCapturer;
namespace ScreenCoordinates = app::ScreenCoordinates;

// Four coloured quarters and a line of text.
void paintPattern(QPainter& p, const QRect& area) {
    const int w = area.width() / 2, h = area.height() / 2;
    p.fillRect(0, 0, w, h, QColor(200, 30, 30));
    p.fillRect(w, 0, area.width() - w, h, QColor(30, 160, 40));
    p.fillRect(0, h, w, area.height() - h, QColor(30, 60, 200));
    p.fillRect(w, h, area.width() - w, area.height() - h, QColor(250, 250, 250));
    QFont font;
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(w, h, area.width() - w, area.height() - h), Qt::AlignCenter,
               QString::fromUtf8("翎澜 Capture"));
}

int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row)) ++differing;
    return differing;
}

class ScreenCapturerTest : public DisplayTestSuite {};

TEST_F(ScreenCapturerTest, readsAWindowAtItsRectangleWithoutThePointer) {
    const QRect where(140, 210, 320, 120);
    auto window = std::make_unique<PaintedWindow>(where, paintPattern);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle()->isExposed(); }));
    const QImage expected = window->grab().toImage();

    // The pointer rests on the window, as it does right after a selection.
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isOpen());
    pointer.moveTo(where.center().x(), where.center().y());

    const Rect rect = ScreenCoordinates::fromQt(where);
    std::optional<QImage> captured;
    // The X server paints the window a moment after it is mapped.
    pumpUntil(
        [&] {
            captured = ScreenCapturer::capture(rect);
            return captured && differingPixels(*captured, expected) == 0;
        },
        std::chrono::seconds(3));
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->size(), where.size());
    EXPECT_EQ(differingPixels(*captured, expected), 0);
    EXPECT_EQ(captured->pixelColor(10, 10), QColor(200, 30, 30));
    EXPECT_EQ(captured->pixelColor(where.width() - 10, 10), QColor(30, 160, 40));
    EXPECT_EQ(captured->pixelColor(10, where.height() - 10), QColor(30, 60, 200));
    EXPECT_TRUE(captured->save(screenshotFile("screen-capture.png")));

    // Half of it off the right edge of the screen: what is on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const Rect beyond = ScreenCoordinates::fromQt(QRect(screen.right() - 49, 300, 100, 40));
    auto clipped = ScreenCapturer::capture(beyond);
    ASSERT_TRUE(clipped.has_value());
    EXPECT_EQ(clipped->size(), QSize(50, 40));
    // Entirely off every screen: nothing.
    EXPECT_FALSE(ScreenCapturer::capture(Rect(-5000, -5000, 100, 100)).has_value());
}

TEST_F(ScreenCapturerTest, convertsTheRectangleIntoItsScreensTopLeftPoints) {
    // A secondary screen left of the primary: its y-up frame starts at (-1440, 0).
    EXPECT_EQ(ScreenCapturer::onScreen(Rect(-1000, 200, 300, 100), Rect(-1440, 0, 1440, 900)),
              QRectF(440, 600, 300, 100));
    // A screen above the primary's bottom edge.
    EXPECT_EQ(ScreenCapturer::onScreen(Rect(1540, 350, 300, 150), Rect(1440, 100, 1920, 1080)),
              QRectF(100, 680, 300, 150));
    // The primary screen holds the origin; a rectangle on it is chosen there.
    EXPECT_EQ(ScreenCapturer::screenFor(Rect(10, 10, 20, 20)), QGuiApplication::primaryScreen());
}

// The same under a scale factor of 2: the image holds device pixels, twice the points.
class ScaledScreenCapturerTest : public DisplayTestSuite {
public:
    static void SetUpTestSuite() {
        qputenv("QT_SCALE_FACTOR", "2");
        DisplayTestSuite::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        DisplayTestSuite::TearDownTestSuite();
        qunsetenv("QT_SCALE_FACTOR");
    }
};

TEST_F(ScaledScreenCapturerTest, capturesAtTheScreensDevicePixelRatio) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), 2);
    const QRect where(60, 80, 160, 60); // points
    auto window = std::make_unique<PaintedWindow>(where, paintPattern);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle()->isExposed(); }));
    std::optional<QImage> captured;
    pumpUntil(
        [&] {
            captured = ScreenCapturer::capture(ScreenCoordinates::fromQt(where));
            return captured && captured->pixelColor(4, 4) == QColor(200, 30, 30);
        },
        std::chrono::seconds(3));
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->size(), QSize(320, 120));
    EXPECT_EQ(captured->devicePixelRatio(), 2);
    EXPECT_EQ(captured->pixelColor(4, 4), QColor(200, 30, 30));
    EXPECT_EQ(captured->pixelColor(316, 4), QColor(30, 160, 40));
    EXPECT_EQ(captured->pixelColor(4, 116), QColor(30, 60, 200));
}

TEST(ScreenGrab, cropsDevicePixelsCuttingFractionsTowardZero) {
    QImage screen(2880, 1800, QImage::Format_RGB32);
    screen.fill(Qt::white);
    screen.setDevicePixelRatio(2);
    const QImage part = platform::ScreenGrab::crop(screen, QRectF(10, 20, 300.7, 100.2));
    EXPECT_EQ(part.size(), QSize(601, 200));
    EXPECT_EQ(part.devicePixelRatio(), 2);
    EXPECT_TRUE(platform::ScreenGrab::crop(screen, QRectF(0, 0, 0.4, 10)).isNull());
    EXPECT_TRUE(platform::ScreenGrab::crop(screen, QRectF(0, 0, qInf(), 10)).isNull());
    EXPECT_TRUE(platform::ScreenGrab::crop(screen, QRectF(5000, 0, 10, 10)).isNull());
    EXPECT_TRUE(platform::ScreenGrab::crop(QImage(), QRectF(0, 0, 10, 10)).isNull());
}

} // namespace
} // namespace quillora::test
