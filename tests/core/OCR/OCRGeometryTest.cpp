#include "core/OCR/OCRGeometry.hpp"

#include <gtest/gtest.h>

using namespace quillora;

// Binary fractions keep every comparison exact.
TEST(OCRGeometry, convertsBottomLeftBoxesToTopLeftSpace) {
    Rect box(0.125, 0.625, 0.5, 0.25); // a line near the top of the image: maxY = 0.875
    EXPECT_EQ(OCRGeometry::rectTopLeft(box), Rect(0.125, 0.125, 0.5, 0.25));
    EXPECT_EQ(OCRGeometry::toTopLeft(Point{0.25, 0.75}), (Point{0.25, 0.25}));
    auto quad = OCRGeometry::topLeftQuad(box);
    EXPECT_EQ(quad[0], (Point{0.125, 0.125}));
    EXPECT_EQ(quad[1], (Point{0.625, 0.125}));
    EXPECT_EQ(quad[2], (Point{0.625, 0.375}));
    EXPECT_EQ(quad[3], (Point{0.125, 0.375}));
    // A box given with a negative height covers the same area and converts the same way.
    EXPECT_EQ(OCRGeometry::rectTopLeft(Rect(0.125, 0.875, 0.5, -0.25)),
              OCRGeometry::rectTopLeft(box));
}
