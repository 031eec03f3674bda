/*
 * Checks the pure geometry behind the main window's frame: turning a rectangle into text and back,
 * converting between Qt's y-down and a y-up coordinate system, and choosing a height, a saved
 * frame or a start position. Each test passes plain numbers to static functions, so no window or
 * real screen is needed and the tests share no state. The helpers meet in the restore test, where
 * saved text in the braced form becomes a frame only if it parses and shows enough on one of the
 * given screens. Except for the Qt-side values in the coordinate tests, y grows upward.
 */
#include "app/UI/Main/MainWindowGeometry.hpp"
#include "app/UI/WindowPresentation/RectText.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quillora;
using namespace quillora::app;

namespace {

TEST(MainWindowFrameTextTest, writesAndReadsTheBracedForm) {
    EXPECT_EQ(RectText::format(Rect(100, 200, 420, 400)), "{{100, 200}, {420, 400}}");
    // Whole values are written without a decimal point, and 1e6 is spelled out as 1000000, not in
    // exponent form.
    EXPECT_EQ(RectText::format(Rect(-12.5, 0, 1e6, 0.25)), "{{-12.5, 0}, {1000000, 0.25}}");
    for (const Rect& r : {Rect(0, 0, 0, 0), Rect(-300, 1234.75, 421, 399.5), Rect(1, 2, 3, 4)})
        EXPECT_EQ(RectText::parse(RectText::format(r)), r) << RectText::format(r);
}

// Parsing reports no error: numbers that can't be read come back as 0, so a caller can't tell
// garbage from a saved empty rectangle by the result alone. Spaces, a plus sign, exponents and
// trailing text are accepted, and a missing last number leaves only the height at 0.
TEST(MainWindowFrameTextTest, readsLenientlyAndGivesEmptyRectForGarbage) {
    struct Case {
        const char* text;
        Rect expected;
    };
    const Case cases[] = {
        {"{{1,2},{3,4}}", Rect(1, 2, 3, 4)},
        {"  {{ -5 , +6.5 }, { 7e2, 8 }} trailing", Rect(-5, 6.5, 700, 8)},
        {"{{10, 20}, {30}}", Rect(10, 20, 30, 0)},
        {"garbage", Rect()},
        {"", Rect()},
        {"{{x, y}, {w, h}}", Rect()},
    };
    for (const Case& c : cases) {
        const Rect got = RectText::parse(c.text);
        EXPECT_EQ(got.x, c.expected.x) << c.text;
        EXPECT_EQ(got.y, c.expected.y) << c.text;
        EXPECT_EQ(got.width, c.expected.width) << c.text;
        EXPECT_EQ(got.height, c.expected.height) << c.text;
    }
}

TEST(MainWindowScreenCoordinatesTest, flipsAgainstThePrimaryScreen) {
    const QRect primary(0, 0, 1280, 800);
    // A window 100 points below the top of the screen has its bottom edge 300 above the
    // bottom of the screen when it is 400 high.
    EXPECT_EQ(ScreenCoordinates::fromQt(QRect(50, 100, 420, 400), primary),
              Rect(50, 300, 420, 400));
    EXPECT_EQ(ScreenCoordinates::toQt(Rect(50, 300, 420, 400), primary), QRect(50, 100, 420, 400));
    // A second screen above the primary one has negative Qt y and y-up above its height.
    const QRect offset(-1920, 0, 1920, 1080);
    EXPECT_EQ(ScreenCoordinates::toQt(
                  ScreenCoordinates::fromQt(QRect(-100, -700, 300, 200), offset), offset),
              QRect(-100, -700, 300, 200));
}

TEST(MainWindowScreenCoordinatesTest, pointsFlipLikeTheOriginOfAnEmptyRect) {
    const QRect primary(0, 0, 1280, 800);
    // With this origin the bottom edge lies at Qt y -200 + 800 = 600, so Qt point (100, 600) maps
    // to (0, 0).
    const QRect offset(100, -200, 1280, 800); // the primary screen not at Qt's origin
    struct Case {
        QPoint qt;
        Point up;
        QRect primary;
    };
    const Case cases[] = {
        {QPoint(0, 0), Point{0, 800}, primary}, // top-left corner of the screen
        {QPoint(0, 800), Point{0, 0}, primary}, // bottom-left: the y-up origin
        {QPoint(300, 200), Point{300, 600}, primary},
        {QPoint(-50, 900), Point{-50, -100}, primary}, // on a screen left of and below it
        {QPoint(100, 600), Point{0, 0}, offset},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScreenCoordinates::fromQt(c.qt, c.primary), c.up) << c.qt.x() << "," << c.qt.y();
        EXPECT_EQ(ScreenCoordinates::toQt(c.up, c.primary), c.qt);
        // A rectangle without height has its top and bottom edges at the same y, so the rectangle
        // and point overloads must agree here.
        const Rect empty = ScreenCoordinates::fromQt(QRect(c.qt, QSize(0, 0)), c.primary);
        EXPECT_EQ(empty.x, c.up.x);
        EXPECT_EQ(empty.y, c.up.y);
    }
}

// The wanted height is the content plus the chrome, which is current - viewport: 500 + (400 - 300)
// = 600. It is raised to at least 360 first and capped afterwards, so on a 400-point screen the
// cap of 0.85 * 400 = 340 wins. No value means the window keeps its height.
TEST(MainWindowHeightFitTest, fitsBetweenMinimumAndShareOfVisibleHeight) {
    struct Case {
        double current, content, viewport;
        std::optional<double> visible;
        std::optional<double> expected;
        const char* what;
    };
    const Case cases[] = {
        {400, 500, 300, 1000, 600, "grows to content plus chrome"},
        {400, 100, 300, 1000, 360, "raised to the minimum"},
        {400, 1200, 300, 1000, 850, "capped at 85 % of the visible height"},
        {400, 5000, 300, 400, 340, "a low screen's cap wins over the minimum"},
        {400, 10, 300, 400, 340, "a low screen's cap wins for little content too"},
        {400, 800, 300, std::nullopt, 680, "no screen: fixed cap"},
        {400, 200, 300, std::nullopt, 360, "no screen: minimum"},
        {600, 302, 300, 1000, std::nullopt, "exactly 2 points off: left alone"},
        {600, 302.5, 300, 1000, 602.5, "2.5 points off: changed"},
        {600, 297.5, 300, 1000, 597.5, "2.5 points lower: changed"},
        {400, 0, 300, 1000, std::nullopt, "no content"},
        {400, 500, 0, 1000, std::nullopt, "no viewport"},
        {400, -5, 300, 1000, std::nullopt, "negative content"},
    };
    for (const Case& c : cases) {
        const auto got =
            MainWindowGeometry::fittedHeight(c.current, c.content, c.viewport, c.visible);
        // An ASSERT ends the whole test at the first mismatch, so later rows don't run, but it
        // guarantees that c.expected holds a value wherever got does.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            // The cap is a product with 0.85, so the comparison allows for floating-point
            // rounding.
            EXPECT_DOUBLE_EQ(*got, *c.expected) << c.what;
        }
    }
}

TEST(MainWindowHeightFitTest, resetsToStandardHeightWithTopEdgeFixed) {
    // Heights within 2 points of the standard 400 yield no value, the same tolerance as in the
    // fit; 398 shows that the limit itself is included.
    EXPECT_FALSE(MainWindowGeometry::resetHeight(401.5));
    EXPECT_FALSE(MainWindowGeometry::resetHeight(398));
    EXPECT_EQ(MainWindowGeometry::resetHeight(600), 400);
    EXPECT_EQ(MainWindowGeometry::resetHeight(300), 400);
    // y-up: the top edge (y + height) stays at 900.
    EXPECT_EQ(MainWindowGeometry::withHeightKeepingTop(Rect(10, 300, 420, 600), 400),
              Rect(10, 500, 420, 400));
}

// A frame must reach past a 40-point band inside a screen's edges. At x = -390 and width 420 the
// right edge is at 30, which is too little; at x = -370 it is at 50 and the frame is kept.
// Accepted frames come back unchanged, even when larger than the screens, and both sides must
// exceed 100.
TEST(MainWindowRestoreTest, restoresFramesThatShowEnoughAndIgnoresTheRest) {
    const std::vector<Rect> screens = {Rect(0, 0, 1280, 776), Rect(1280, 0, 1920, 1080)};
    struct Case {
        std::optional<std::string> text;
        std::optional<Rect> expected;
        const char* what;
    };
    const Case cases[] = {
        {"{{200, 150}, {500, 600}}", Rect(200, 150, 500, 600), "normal"},
        {"{{1500, 100}, {420, 400}}", Rect(1500, 100, 420, 400), "on the second screen"},
        // Only 30 points of the frame are on the screen: inside the 40-point band.
        {"{{-390, 100}, {420, 400}}", std::nullopt, "30 points visible: ignored"},
        {"{{-370, 100}, {420, 400}}", Rect(-370, 100, 420, 400), "50 points visible: kept"},
        {"{{100, 746}, {420, 400}}", std::nullopt, "30 points below the top: ignored"},
        {"{{100, 726}, {420, 400}}", Rect(100, 726, 420, 400), "50 points below the top: kept"},
        {"{{5000, 3000}, {420, 400}}", std::nullopt, "far off: ignored"},
        {"{{-100, -100}, {3000, 3000}}", Rect(-100, -100, 3000, 3000),
         "larger than the screens: kept"},
        {"not a frame", std::nullopt, "malformed"},
        {"{{100, 100}, {100, 400}}", std::nullopt, "width of exactly 100"},
        {"{{100, 100}, {400, 100}}", std::nullopt, "height of exactly 100"},
        {std::nullopt, std::nullopt, "nothing saved"},
    };
    for (const Case& c : cases) {
        const auto got = MainWindowGeometry::restoredFrame(c.text, screens);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.what;
        }
    }
    // With no screens there is nothing for a frame to show on, so even a well-formed one is
    // refused.
    EXPECT_FALSE(MainWindowGeometry::restoredFrame("{{0, 0}, {420, 400}}", {}));
}

TEST(MainWindowRestoreTest, centresFortyPointsAboveTheMiddle) {
    // The middle would be ((1280 - 420) / 2, (800 - 400) / 2) = (430, 200); adding 40 to y moves
    // the window up because y grows upward here.
    const Point origin = MainWindowGeometry::centredOrigin({420, 400}, Rect(0, 0, 1280, 800));
    EXPECT_EQ(origin, (Point{430, 240}));
}

} // namespace
