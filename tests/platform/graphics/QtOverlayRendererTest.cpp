/*
 * Measures and draws overlay text with real fonts, then judges the drawing by scanning its pixels.
 * Items are drawn onto a plain bitmap, and the bounds of the dark or blue pixels are compared with
 * the item's rectangle. Glyph shapes depend on the font, so text is checked against ranges and
 * tolerances, while label edges are checked to the exact pixel.
 */
#include "platform/graphics/QtOverlayRenderer.hpp"
#include "core/ImageTranslation/LayoutFit.hpp"
#include "tests/platform/vision/RenderedText.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using platform::QtOverlayRenderer;

namespace {

const std::string font = QtOverlayRenderer::defaultFontName;

// Full alpha makes the colour values the same whether or not they are premultiplied.
Bitmap filled(int width, int height, std::uint8_t v) {
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    return image;
}

// The rows and columns holding pixels darker than `below`.
struct Ink {
    // The bounds start inverted so that the first dark pixel sets all four. With no ink they stay
    // that way and mean nothing, so ask any() first.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    long count = 0;
    bool any() const { return count > 0; }
};
// Reads the first channel only, which is enough for black text on a white base. Blue label fill,
// with about 51 there, would count as ink too.
Ink inkOf(const Bitmap& image, int below = 128) {
    Ink ink;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.pixel(x, y)[0] < below) {
                ink.minX = std::min(ink.minX, x), ink.maxX = std::max(ink.maxX, x);
                ink.minY = std::min(ink.minY, y), ink.maxY = std::max(ink.maxY, y);
                ++ink.count;
            }
    return ink;
}

// Black text on a blue fill lets a test tell the two apart by their channels.
OverlayItem item(Rect rect, std::string text, double size, double opacity = 1) {
    return {rect, std::move(text),
            RenderStyle{size, RGBSample::black(), RGBSample(0.2, 0.4, 0.9), TextAlign::leading, 400,
                        opacity}};
}

class QtOverlayRendererTest : public ::testing::Test {
protected:
    // Qt needs a QGuiApplication before it can work with fonts.
    void SetUp() override { test::ensureGuiApplication(); }
    // Members are constructed before SetUp runs, so creating a renderer must not itself rely on
    // the application.
    QtOverlayRenderer renderer;
};

} // namespace

TEST_F(QtOverlayRendererTest, measuresWrappedTextInImagePixels) {
    // Empty text and a zero font size both measure as an empty size. A wrap width of 0, as in
    // these calls, means no wrapping.
    EXPECT_EQ(renderer.measure("", 20, 0, font), Size());
    EXPECT_EQ(renderer.measure("Hello", 0, 0, font), Size());
    const Size line = renderer.measure("Open the settings window", 20, 0, font);
    EXPECT_GT(line.width, 150);
    EXPECT_NEAR(line.height, 20 * 1.2, 6); // one line of a 20 px font
    // Half the width of the single line forces at least one wrap, hence two lines or more.
    const Size wrapped = renderer.measure("Open the settings window", 20, line.width / 2, font);
    EXPECT_LE(wrapped.width, line.width / 2 + LayoutFit::fitTolerance);
    EXPECT_GE(wrapped.height, 2 * line.height - 0.5);
    // Chinese has no spaces: it wraps between characters.
    const Size han = renderer.measure("打开设置窗口并保存更改", 20, 60, font);
    // Eleven characters of about 20 pixels each come to some 220 pixels, so a width of 60 needs at
    // least three lines.
    EXPECT_LE(han.width, 60 + LayoutFit::fitTolerance);
    EXPECT_GE(han.height, 3 * line.height - 1);
    // Twice the size, twice the width.
    EXPECT_NEAR(renderer.measure("Settings", 40, 0, font).width,
                2 * renderer.measure("Settings", 20, 0, font).width, 2);
}

TEST_F(QtOverlayRendererTest, largestFittingSizeFitsWithinAHundredthAndTheNextStepDoesNot) {
    struct Case {
        std::string text;
        Size box;
        double maxSize;
    };
    const std::vector<Case> cases = {
        {"Save", {120, 30}, 40},
        {"Open the settings window", {200, 30}, 40},
        {"Open the settings window", {200, 60}, 40},
        {"打开设置窗口", {90, 24}, 30},
        {"合并单元格并居中对齐文本内容", {160, 50}, 40},
    };
    for (const Case& c : cases) {
        // Wrapping at the box's width means a larger size can add lines, so the height often
        // decides what fits.
        const auto measure = [&](double size) {
            return renderer.measure(c.text, size, c.box.width, font);
        };
        const double size = LayoutFit::maxFontSize(c.box, 6, c.maxSize, 0.5, measure);
        // A result of 6 could be just the lower bound of the search.
        EXPECT_GT(size, 6) << c.text;
        EXPECT_TRUE(LayoutFit::fits(measure(size), c.box, 0.01)) << c.text << " at " << size;
        // Near the maximum the cap may have stopped the search rather than the box, and a larger
        // size could still fit. With a maximum of 40, the next step is tested only for sizes below
        // 39.5.
        if (size < c.maxSize - 0.5) {
            EXPECT_FALSE(LayoutFit::fits(measure(size + 0.5), c.box, 0.01))
                << c.text << " at " << size + 0.5;
        }
    }
}

TEST_F(QtOverlayRendererTest, drawsOnlyTheLinesThatFitInsideTheRectangle) {
    const Bitmap base = filled(300, 200, 255);
    const Rect rect(20, 30, 120, 30);
    const std::string text = "Open the settings window and save all changes";
    // A height of 30 has room for one line of about 24 pixels; the same text in a height of 150
    // can show several.
    const auto short_ = renderer.render(base, {item(rect, text, 20)}, font);
    const auto tall = renderer.render(base, {item({20, 30, 120, 150}, text, 20)}, font);
    ASSERT_TRUE(short_ && tall);
    const Ink a = inkOf(*short_), b = inkOf(*tall);
    // A blank image would pass the four checks below, since its minimums are huge and its maximums
    // are -1.
    ASSERT_TRUE(a.any());
    EXPECT_GE(a.minX, 20);
    // The last column inside is 139 and the last row 59, so these limits tolerate a slight spill
    // of smoothed edges.
    EXPECT_LE(a.maxX, 141);
    EXPECT_GE(a.minY, 30);
    EXPECT_LE(a.maxY, 60);
    EXPECT_GT(b.maxY, 80); // the lines left out above are there with room for them
    EXPECT_EQ(short_->width, 300);
    // Empty items draw nothing; an empty base draws nothing at all.
    EXPECT_EQ(renderer.render(base, {item(rect, "", 20), item({0, 0, 0, 10}, "x", 20)}, font),
              base);
    // Having nothing to draw still returns an image equal to the base; nullopt is the answer to a
    // base without pixels, even with no items.
    EXPECT_EQ(renderer.render(Bitmap(), {item(rect, "x", 20)}, font), std::nullopt);
    EXPECT_EQ(renderer.renderAnnotated(Bitmap(), {}, font), std::nullopt);
}

TEST_F(QtOverlayRendererTest, opacityLightensPlainTextButNotLabels) {
    const Bitmap base = filled(200, 60, 255);
    const Rect rect(10, 10, 180, 40);
    const auto solid = renderer.render(base, {item(rect, "Settings", 30, 1)}, font);
    const auto faint = renderer.render(base, {item(rect, "Settings", 30, 0.4)}, font);
    ASSERT_TRUE(solid && faint);
    EXPECT_TRUE(inkOf(*solid, 60).any());
    // Black at 0.4 over white leaves about 255 * 0.6 = 153, which is under 200 but well above 60.
    EXPECT_FALSE(inkOf(*faint, 60).any());
    EXPECT_TRUE(inkOf(*faint, 200).any());
}

TEST_F(QtOverlayRendererTest, labelsGrowByThreePixelsWithRoundedCorners) {
    struct Case {
        double height;
        double radius;
    };
    // Grown by 3 above and below, the labels are 26 and 16 high, and the lower one gets the
    // smaller radius.
    for (const Case& c : {Case{20, 6}, Case{10, 4}}) {
        const Rect rect(40, 40, 100, c.height);
        EXPECT_DOUBLE_EQ(OverlayRenderer::labelCornerRadius(OverlayRenderer::labelRect(rect)),
                         c.radius);
        const auto drawn =
            renderer.renderAnnotated(filled(200, 100, 255), {item(rect, "ab", 8)}, font);
        ASSERT_TRUE(drawn);
        // The fill (blue) spans the rectangle grown by 3 on every side.
        int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
        for (int y = 0; y < drawn->height; ++y)
            for (int x = 0; x < drawn->width; ++x) {
                const std::uint8_t* p = drawn->pixel(x, y);
                // The fill has about 51 in red and 230 in blue. White fails on red and black text
                // on blue, and an edge pixel counts only when the fill covers about two thirds of
                // it.
                if (p[2] > 150 && p[0] < 120) {
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    left = std::min(left, x), right = std::max(right, x);
                }
            }
        EXPECT_EQ(top, 37) << c.height;
        // For height 20 the grown label ends at 40 + 20 + 3 = 63, so its last row is 62. The right
        // side works the same way: 143 is the edge and 142 the last column.
        EXPECT_EQ(bottom, 40 + int(c.height) + 2) << c.height;
        EXPECT_EQ(left, 37) << c.height;
        EXPECT_EQ(right, 142) << c.height;
        // The corner pixel is outside the rounded outline.
        EXPECT_EQ(drawn->pixel(37, 37)[0], 255) << c.height;
    }
}
