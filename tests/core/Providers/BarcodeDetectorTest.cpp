#include "core/Providers/BarcodeDetector.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(BarcodeDetector, blanksEachCodeWithItsQuietZoneAndNothingElse) {
    Bitmap image(100, 80);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        image.pixels[i + 3] = 255; // opaque black
    const Bitmap out = BarcodeDetector::withCodesBlanked(
        image, {{BarcodeSymbology::qr, "x", Rect(40, 30, 20, 20)},
                {BarcodeSymbology::aztec, "edge", Rect(-10, 70, 30, 30)}});
    const auto white = [&](int x, int y) { return out.pixel(x, y)[0] == 255; };
    // The box and four pixels (the least margin) around it.
    EXPECT_TRUE(white(40, 30));
    EXPECT_TRUE(white(59, 49));
    EXPECT_TRUE(white(36, 26));
    EXPECT_TRUE(white(63, 53));
    EXPECT_FALSE(white(35, 30));
    EXPECT_FALSE(white(64, 40));
    EXPECT_FALSE(white(50, 54));
    // A box past the image's edge is clipped to it.
    EXPECT_TRUE(white(0, 79));
    EXPECT_FALSE(white(30, 79));
    EXPECT_EQ(BarcodeDetector::withCodesBlanked(image, {}), image);
}
