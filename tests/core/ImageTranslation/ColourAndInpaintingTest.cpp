/*
 * Checks the colour estimates and the row-wise fill used to remove text from an image, on tiny
 * bitmaps whose results can be worked out by hand. Samples taken from an image lead to a dominant
 * colour, which in turn decides the text colour. The fill replaces masked pixels by blending the
 * unmasked ones beside them, and returns a score along with the image. Small helpers build flat
 * images and draw masks as rows of characters.
 */
#include "core/ImageTranslation/ImagePixelSampler.hpp"
#include "core/ImageTranslation/RuleInpainter.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillora;

namespace {

Bitmap filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    return image;
}

// Alpha is left as it was, so pixels from filled() stay opaque.
void setGrey(Bitmap& image, int x, int y, std::uint8_t v) {
    std::uint8_t* p = image.pixel(x, y);
    p[0] = p[1] = p[2] = v;
}

// A mask marking the pixels whose character in `rows` is '#'.
Bitmap maskOf(const std::vector<std::string>& rows) {
    // The first row sets the width. Rows must be present and at least that long, because the loop
    // below indexes them without a check.
    Bitmap mask = filled(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 0, 0, 0);
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            if (rows[y][x] == '#') setGrey(mask, x, y, 255);
    return mask;
}

// Reads the first channel alone, which is enough where all three are equal.
int grey(const Bitmap& image, int x, int y) {
    return image.pixel(x, y)[0];
}

} // namespace

TEST(RGBSample, clampsAndMeasures) {
    EXPECT_EQ(RGBSample(-0.2, 1.7, 0.5), RGBSample(0, 1, 0.5));
    // A NaN compares false with both limits, so a plain clamp would let it through; 0 is expected
    // instead.
    EXPECT_EQ(RGBSample(std::nan(""), 0, 0), RGBSample(0, 0, 0));
    EXPECT_DOUBLE_EQ(RGBSample::white().relativeLuminance(), 1);
    EXPECT_DOUBLE_EQ(RGBSample::black().relativeLuminance(), 0);
    const RGBSample grey(0.5, 0.5, 0.5);
    // Luminance is taken from linearised sRGB: ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.214. Mid
    // grey therefore counts as dark and gets white text.
    EXPECT_NEAR(grey.relativeLuminance(), 0.214, 0.001);
    EXPECT_EQ(StyleEstimate::preferredTextColor(grey), RGBSample::white());
    EXPECT_EQ(StyleEstimate::preferredTextColor(RGBSample(0.9, 0.9, 0.8)), RGBSample::black());
    // 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hexadecimal.
    EXPECT_EQ(RGBSample(1, 0.5, 0).hexString(), "#FF8000");
    EXPECT_EQ(textAlignFromRaw(toRaw(TextAlign::center)), TextAlign::center);
    EXPECT_EQ(textAlignFromRaw("middle"), std::nullopt);
}

TEST(ImagePixelSampler, samplesAGridInsideTheImage) {
    const Bitmap image = filled(100, 100, 255, 255, 255);
    struct Case {
        Rect rect;
        int budget;
        std::size_t samples;
    };
    // The budget is an upper bound on a square grid: 64 gives 8 x 8, 10 gives 3 x 3 = 9, and 0
    // still gives one sample. A rectangle outside the image gives none, nor does one with just
    // half a pixel of width inside it.
    for (const Case& c :
         {Case{{0, 0, 50, 50}, 64, 64}, Case{{0, 0, 50, 50}, 10, 9}, Case{{0, 0, 50, 50}, 0, 1},
          Case{{200, 200, 10, 10}, 64, 0}, Case{{99.5, 0, 10, 10}, 64, 0}})
        EXPECT_EQ(ImagePixelSampler::sample(image, c.rect, c.budget).size(), c.samples)
            << c.rect.x << " budget " << c.budget;
    EXPECT_EQ(ImagePixelSampler::estimateBackground(image, {200, 200, 10, 10}), std::nullopt);
    // Column 100 is one past the last of a 100-pixel row.
    EXPECT_EQ(ImagePixelSampler::color(image, 100, 0), std::nullopt);
}

TEST(StyleEstimate, dominantColourIsTheMeanOfTheFullestCell) {
    // 40 dark samples against 24 light ones: the dark cell wins and its own mean is returned. A
    // mean over all samples would be 0.4, a colour that occurs nowhere.
    std::vector<RGBSample> samples(40, RGBSample(0.1, 0.1, 0.1));
    samples.insert(samples.end(), 24, RGBSample(0.9, 0.9, 0.9));
    const auto dominant = StyleEstimate::dominantColor(samples, 4);
    ASSERT_TRUE(dominant);
    EXPECT_NEAR(dominant->g, 0.1, 1e-12);
    // 0.24 and 0.26 fall into different bins: the pair of 0.26 wins over one 0.24.
    const auto split = StyleEstimate::dominantColor(
        {RGBSample(0.24, 0, 0), RGBSample(0.26, 0, 0), RGBSample(0.30, 0, 0)}, 4);
    ASSERT_TRUE(split);
    // (0.26 + 0.30) / 2; the losing 0.24 has no part in the mean.
    EXPECT_NEAR(split->r, 0.28, 1e-12);
    EXPECT_EQ(StyleEstimate::dominantColor({}, 4), std::nullopt);
    EXPECT_EQ(StyleEstimate::dominantColor(samples, 0), std::nullopt);
    EXPECT_DOUBLE_EQ(StyleEstimate::fontSize(20, 1.25), 16);
    // A zero divisor gives size 0 instead of infinity.
    EXPECT_DOUBLE_EQ(StyleEstimate::fontSize(20, 0), 0);
    // A box at the bottom of a 100-pixel image.
    EXPECT_EQ(MaskGeometry::pixelRect({0.1, 0, 0.5, 0.1}, {200, 100}), Rect(20, 90, 100, 10));
}

TEST(RuleInpainter, fillsRunsByBlendingTheirNeighbours) {
    Bitmap image = filled(7, 3, 0, 0, 0);
    // Row 0: 0 [m m m] 100 ...; row 1: a single pixel between 0 and 1; row 2: runs at both
    // borders.
    setGrey(image, 4, 0, 100);
    setGrey(image, 2, 1, 1);
    setGrey(image, 2, 2, 40);
    setGrey(image, 4, 2, 80);
    const Bitmap mask = maskOf({".###...", ".#.....", "##.#.##"});
    const auto [out, score] = RuleInpainter().inpaint(image, mask);
    // The weights follow the distance across the run: with 0 on the left and 100 on the right,
    // three pixels make four steps of 25.
    EXPECT_EQ((std::vector<int>{grey(out, 1, 0), grey(out, 2, 0), grey(out, 3, 0)}),
              (std::vector<int>{25, 50, 75}));
    EXPECT_EQ(grey(out, 1, 1), 1);  // 0.5 rounds up
    EXPECT_EQ(grey(out, 0, 2), 40); // from the border: the right neighbour
    EXPECT_EQ(grey(out, 1, 2), 40);
    EXPECT_EQ(grey(out, 3, 2), 60);
    EXPECT_EQ(grey(out, 5, 2), 80); // to the border: the left neighbour
    EXPECT_EQ(grey(out, 6, 2), 80);
    EXPECT_EQ(out.pixel(1, 0)[3], 255); // alpha untouched
    EXPECT_GE(score, 0);
}

TEST(RuleInpainter, scoresFromSeamsAndEdges) {
    struct Case {
        const char* name;
        Bitmap image;
        Bitmap mask;
        double score;
    };
    // Two text rows whose left neighbours differ by 32 from row to row, right ones equal.
    Bitmap seam = filled(5, 2, 100, 100, 100);
    setGrey(seam, 0, 1, 132);
    // One run between black and white: edge 255, m2 = 159.
    Bitmap edge = filled(3, 1, 0, 0, 0);
    setGrey(edge, 2, 0, 255);
    // A score of 1 means no visible step was found, and the values are compared exactly. The seam
    // case differs between rows on the left side alone, which costs a quarter.
    const std::vector<Case> cases = {
        {"flat background", filled(6, 3, 200, 210, 220), maskOf({"......", ".####.", "......"}), 1},
        {"nothing masked", filled(4, 2, 9, 9, 9), maskOf({"....", "...."}), 1},
        {"seam of 32", seam, maskOf({".###.", ".###."}), 0.75},
        {"black to white", edge, maskOf({".#."}), 0},
    };
    for (const Case& c : cases) {
        const auto result = RuleInpainter().inpaint(c.image, c.mask);
        EXPECT_DOUBLE_EQ(result.score, c.score) << c.name;
    }
    const Bitmap plain = filled(4, 2, 9, 9, 9);
    EXPECT_EQ(RuleInpainter().inpaint(plain, maskOf({"....", "...."})).image, plain);
}

TEST(RuleInpainter, fullMaskKeepsTheImageAndMismatchedSizesThrow) {
    Bitmap image = filled(3, 2, 5, 6, 7);
    setGrey(image, 1, 1, 99);
    // With every pixel masked there is no colour to fill from, so the image comes back unchanged
    // and the score of 0 reports the failure.
    const auto all = RuleInpainter().inpaint(image, maskOf({"###", "###"}));
    EXPECT_EQ(all.image, image);
    EXPECT_EQ(all.score, 0);
    // A row masked completely takes the mean colour of the crop's unmasked pixels.
    const auto row = RuleInpainter().inpaint(filled(3, 2, 30, 60, 90), maskOf({"###", "..."}));
    // The three channels differ in this image, so reading green also shows that channels are not
    // mixed up.
    EXPECT_EQ(row.image.pixel(1, 0)[1], 60);
    EXPECT_THROW(RuleInpainter().inpaint(image, maskOf({"##", "##"})), InpaintError);
    // Two empty bitmaps agree in size and are still refused.
    EXPECT_THROW(RuleInpainter().inpaint(Bitmap(), Bitmap()), InpaintError);
}
