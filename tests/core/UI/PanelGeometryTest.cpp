/*
 * Checks where a panel opens beside the pointer and how it is kept inside the visible frame of a
 * screen. The y axis points up and a Rect starts at its lower left corner, so a panel below the
 * pointer has the smaller y. The tables go through expectFrames, which applies the same gap (12)
 * and margin (8) to each row and compares the whole frame. The last test covers Rect itself, on
 * whose equality those comparisons rest.
 */
#include "core/UI/PanelGeometry.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace quillora {
// Readable failures for the tables below.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
} // namespace quillora

using namespace quillora;

namespace {

struct Case {
    const char* name;
    Rect screen;
    Size content;
    Point point;
    Rect expected;
};

void expectFrames(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(PanelGeometry::frame(c.content, c.point, c.screen, PanelGeometry::pointerGap,
                                       PanelGeometry::screenMargin),
                  c.expected)
            << c.name;
}

const Rect laptop{0, 0, 1440, 875};
const Size panel{400, 300};

} // namespace

TEST(PanelGeometry, opensBelowRightOfThePointerAndFlipsWhenThereIsNoRoom) {
    // With the pointer at x 1300 the panel would end at 1300 + 12 + 400 = 1712, past 1432, so it
    // flips to 1300 - 12 - 400 = 888. At y 200 it would start at 200 - 12 - 300 = -112, below the
    // margin, so it opens above at 200 + 12 = 212. The two axes are decided separately.
    expectFrames({
        {"below right", laptop, panel, {100, 600}, {112, 288, 400, 300}},
        {"right edge: flips left", laptop, panel, {1300, 600}, {888, 288, 400, 300}},
        {"bottom edge: flips above", laptop, panel, {100, 200}, {112, 212, 400, 300}},
        {"near the top: stays below", laptop, panel, {100, 870}, {112, 558, 400, 300}},
        {"top right: left and below", laptop, panel, {1300, 860}, {888, 548, 400, 300}},
        {"bottom right: left and above", laptop, panel, {1300, 100}, {888, 112, 400, 300}},
    });
}

TEST(PanelGeometry, edgeTestsAreStrict) {
    // One unit further flips the panel: 1021 + 412 = 1433 exceeds 1432 and gives 1021 - 412 = 609,
    // while 319 - 312 = 7 is under 8 and gives 319 + 12 = 331.
    expectFrames({
        // 1020 + 12 + 400 == 1440 - 8: exactly reaching the margin is room enough.
        {"right margin reached", laptop, panel, {1020, 600}, {1032, 288, 400, 300}},
        {"right margin crossed", laptop, panel, {1021, 600}, {609, 288, 400, 300}},
        // 320 - 300 - 12 == 0 + 8.
        {"bottom margin reached", laptop, panel, {100, 320}, {112, 8, 400, 300}},
        {"bottom margin crossed", laptop, panel, {100, 319}, {112, 331, 400, 300}},
    });
}

TEST(PanelGeometry, clampsIntoTheVisibleFrameWithoutResizing) {
    const Rect narrow{0, 0, 500, 875};
    // Clamping comes after the flip. The tall panel flips to y 212, but its top may reach only 875
    // - 8 = 867, hence 867 - 700 = 167. For a height of 1000 that limit is 867 - 1000 = -133, and
    // the bottom margin of 8 has to win over it.
    expectFrames({
        // Flipped left but the left side has no room either.
        {"no room either side", narrow, panel, {200, 600}, {8, 288, 400, 300}},
        // Flipped above, then pushed down so the top keeps its margin.
        {"tall panel flipped above", laptop, {400, 700}, {100, 200}, {112, 167, 400, 700}},
        {"pointer beyond the top", laptop, panel, {100, 1000}, {112, 567, 400, 300}},
        {"pointer left of the screen", laptop, panel, {-50, 600}, {8, 288, 400, 300}},
        // Larger than the frame less its margins: pinned at the left or bottom margin.
        {"wider than the screen, pointer left",
         laptop,
         {1500, 300},
         {100, 600},
         {8, 288, 1500, 300}},
        {"wider than the screen, pointer right",
         laptop,
         {1500, 300},
         {1400, 600},
         {8, 288, 1500, 300}},
        {"taller than the screen", laptop, {400, 1000}, {100, 600}, {112, 8, 400, 1000}},
        {"empty content", laptop, {0, 0}, {100, 600}, {112, 588, 0, 0}},
    });
}

TEST(PanelGeometry, usesTheFrameOfWhicheverScreenHoldsThePointer) {
    // A second screen to the right, and one to the lower left with negative coordinates.
    const Rect right{1440, 0, 1920, 1055};
    // Covers x from -1280 to 0 and y from -1024 to -24, so the margins must be taken from the
    // frame's own edges and not from zero. The top clamp row shows it: -24 - 8 - 300 = -332.
    const Rect lowerLeft{-1280, -1024, 1280, 1000};
    expectFrames({
        {"right screen, below right", right, panel, {1500, 700}, {1512, 388, 400, 300}},
        {"right screen, right edge", right, panel, {3300, 700}, {2888, 388, 400, 300}},
        {"right screen, bottom flip", right, panel, {1445, 100}, {1457, 112, 400, 300}},
        {"lower left, bottom flip", lowerLeft, panel, {-1000, -900}, {-988, -888, 400, 300}},
        {"lower left, right edge", lowerLeft, panel, {-100, -300}, {-512, -612, 400, 300}},
        // The pointer on a top bar, above the visible frame.
        {"lower left, top clamp", lowerLeft, panel, {-1000, -10}, {-988, -332, 400, 300}},
        {"lower left, wider", lowerLeft, {2000, 300}, {-100, -300}, {-1272, -612, 2000, 300}},
    });
}

TEST(Geometry, rectEdgesAndEqualityDescribeTheCoveredArea) {
    const Rect r{10, 20, 30, 40};
    EXPECT_EQ(r.minX(), 10);
    EXPECT_EQ(r.maxX(), 40);
    EXPECT_EQ(r.minY(), 20);
    EXPECT_EQ(r.maxY(), 60);

    // Starts at the opposite corner and runs backwards: 40 - 30 = 10 and 60 - 40 = 20, the same
    // area as r.
    const Rect flipped{40, 60, -30, -40};
    EXPECT_EQ(flipped.minX(), 10);
    EXPECT_EQ(flipped.maxY(), 60);
    EXPECT_EQ(flipped.spanY(), 40);
    EXPECT_EQ(flipped, r);
    EXPECT_EQ(flipped.standardized().width, 30);

    EXPECT_NE(r, (Rect{10, 20, 30, 41}));
    // Empty rectangles still differ by position, although neither covers anything.
    EXPECT_NE((Rect{0, 0, 0, 0}), (Rect{5, 5, 0, 0}));
    EXPECT_EQ((Rect{Point{1, 2}, Size{3, 4}}), (Rect{1, 2, 3, 4}));
}
