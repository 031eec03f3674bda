/*
 * Runs image translation from recognised boxes to the final picture, with a renderer that records
 * its calls instead of drawing. compose() cuts a crop around a box, paints the text out, pastes
 * the patch back, fits a font size and hands the items to the renderer. Quality flags then decide
 * between replacing text, floating labels and side-by-side output. Since the fake renderer returns
 * its base unchanged, the tests can compare whole images pixel by pixel. The last tests repeat
 * this on worker threads.
 */
#include "core/ImageTranslation/ImageTranslatePipeline.hpp"
#include "core/Base/WorkerPool.hpp"
#include "core/ImageTranslation/LayoutFit.hpp"
#include "core/ImageTranslation/RuleInpainter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

using namespace quillora;

namespace {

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

// Dark strokes ("text") inside a pixel rectangle of a light image.
void drawText(Bitmap& image, Rect r) {
    // Strokes cover every third row and keep two rows and one column clear of the edges, so the
    // background stays in the majority inside the box. For a box from y 20 to 50 they lie on rows
    // 22, 25 and so on up to 46.
    for (int y = int(r.y) + 2; y < int(r.maxY()) - 2; y += 3)
        for (int x = int(r.x) + 1; x < int(r.maxX()) - 1; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = p[1] = p[2] = 20;
        }
}

// A normalised box (y up) for a pixel rectangle of an image of `size`.
Rect normalised(Rect r, Size size) {
    // Pixel rows count downwards while normalised y counts upwards, so the lower edge becomes y: a
    // box from row 20 to 50 in a height of 200 gets 1 - 50 / 200 = 0.75.
    return {r.x / size.width, 1 - r.maxY() / size.height, r.width / size.width,
            r.height / size.height};
}

// Measures as a monospace font of half-em characters wrapping at the width, and records what
// it is asked to draw.
struct FakeRenderer final : OverlayRenderer {
    struct Call {
        bool annotated;
        Bitmap base;
        std::vector<OverlayItem> items;
    };
    // The renderer's methods are const, so the records have to be mutable. The lock keeps them
    // whole if calls overlap; tests read them without it, after compose() has returned.
    mutable std::mutex mutex;
    mutable std::vector<Call> calls;
    mutable std::vector<double> measuredSizes;

    // Text length is counted in bytes, so a Chinese character counts as three. Four bytes at size
    // 10 are 20 wide; with a limit of 15 they wrap to two lines and measure 15 x 24.
    Size measure(const std::string& text, double fontSize, double maxWidth,
                 const std::string&) const override {
        std::lock_guard lock(mutex);
        measuredSizes.push_back(fontSize);
        if (text.empty() || fontSize <= 0) return {};
        const double width = double(text.size()) * fontSize * 0.5;
        // A limit of zero or less means no wrapping: one line at its full width.
        const double lines = maxWidth > 0 ? std::max(1.0, std::ceil(width / maxWidth)) : 1;
        return {maxWidth > 0 ? std::min(width, maxWidth) : width, lines * fontSize * 1.2};
    }
    std::optional<Bitmap> render(Bitmap base, const std::vector<OverlayItem>& items,
                                 const std::string&) const override {
        std::lock_guard lock(mutex);
        // The record takes a copy, and the same pixels are then returned. The final image is
        // therefore the painted-out base without any text on it.
        calls.push_back({false, base, items});
        return base;
    }
    std::optional<Bitmap> renderAnnotated(Bitmap base, const std::vector<OverlayItem>& items,
                                          const std::string&) const override {
        std::lock_guard lock(mutex);
        calls.push_back({true, base, items});
        return base;
    }
};

// Fails for crops that hold the given pixel (in the base's space) and paints the rest.
struct FailingInpainter final : InpaintProvider {
    // Compared with the width of the crop, not with that of the whole image. A value of 0 matches
    // no crop that has pixels, so nothing fails then.
    int failWidth;
    Result inpaint(const Bitmap& image, const Bitmap& mask) const override {
        if (image.width == failWidth) throw InpaintError::sizeMismatch();
        return RuleInpainter().inpaint(image, mask);
    }
};

// Has to match the 400 x 200 images of the tests that use region(), which normalises against it.
const Size canvas{400, 200};

// A line height of 0 means unknown; the font search then starts from the height of the box.
ImageTranslateRegion region(Rect pixels, std::string translation, double confidence = 0.9,
                            double lineHeight = 0) {
    return {normalised(pixels, canvas), "source", std::move(translation), confidence, lineHeight};
}

} // namespace

TEST(QualityGate, decidesInOrderWithThresholdsThatPass) {
    struct Case {
        QualityFlags flags;
        RenderMode mode;
    };
    // Confidence is tested first: the row with 0.49 also has its first flag set and an inpainting
    // score of 0, yet gives sideBySide. Next, a set first flag or a score below 0.6 gives
    // floating. Values equal to a threshold pass, and the second flag alone does not change the
    // mode.
    const std::vector<Case> cases = {
        {{false, false, 1, 1}, RenderMode::overlayReplace},
        {{false, false, 0.6, 0.5}, RenderMode::overlayReplace},
        {{false, false, 0.59, 0.5}, RenderMode::floating},
        {{true, false, 1, 1}, RenderMode::floating},
        {{true, false, 0, 0.49}, RenderMode::sideBySide},
        {{false, true, 1, 1}, RenderMode::overlayReplace},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QualityGate::decide(c.flags, 0.6, 0.5), c.mode)
            << c.flags.inpaintScore << " " << c.flags.ocrConfidence;
    EXPECT_EQ(renderModeFromRaw(toRaw(RenderMode::sideBySide)), RenderMode::sideBySide);
    EXPECT_EQ(renderModeFromRaw("labels"), std::nullopt);
}

TEST(LayoutFit, bisectsWithinTheToleranceAndCountsMeasurements) {
    EXPECT_TRUE(LayoutFit::fits({100.005, 20}, {100, 20}, 0.01));
    EXPECT_FALSE(LayoutFit::fits({100.02, 20}, {100, 20}, 0.01));
    struct Case {
        const char* name;
        Size box;
        double min, max;
        // Stands in for real text: the callback below reports a box one pixel too wide for sizes
        // above this.
        double fitsBelow; // the text fits at sizes up to this
        double expected;
        int measurements;
    };
    // The search measures max first, then min, then halves the range while it is wider than 0.5.
    // From 6 to 40 the width is 34, and 34 / 64 is still above 0.5, so seven halvings follow: 2 +
    // 7 = 9 measurements. The result is the largest tried size that fits, 17.15625, just under
    // 17.3. When even min is too big, min is returned, so a caller has to check the fit itself.
    const std::vector<Case> cases = {
        {"empty box", {0, 20}, 6, 40, 100, 6, 0},
        {"min above max", {100, 20}, 6, 5, 100, 6, 0},
        {"fits at max", {100, 20}, 6, 40, 100, 40, 1},
        {"too big at min", {100, 20}, 6, 40, 3, 6, 2},
        {"one step: 7 - 6 > 0.5, then 0.5 is not", {100, 20}, 6, 7, 6.7, 6.5, 3},
        {"start 40 takes seven steps", {100, 20}, 6, 40, 17.3, 17.15625, 9},
    };
    for (const Case& c : cases) {
        int count = 0;
        const double size = LayoutFit::maxFontSize(c.box, c.min, c.max, 0.5, [&](double s) {
            ++count;
            return s <= c.fitsBelow ? Size{c.box.width, c.box.height} : Size{c.box.width + 1, 0};
        });
        EXPECT_DOUBLE_EQ(size, c.expected) << c.name;
        EXPECT_EQ(count, c.measurements) << c.name;
    }
}

TEST(ImageTranslatePipeline, masksCoverFractionalRectanglesAndPatchesPasteAtTheirCrops) {
    // The rectangle spans x from 0.5 to 2.5: it covers half of pixel 0, all of pixel 1 and half of
    // pixel 2. Half coverage is 0.5 * 255 = 127.5, rounded up to 128.
    const Bitmap mask = ImageTranslatePipeline::buildMask(4, 2, {Rect(0.5, 0, 2, 1)});
    EXPECT_EQ((std::vector<int>{mask.pixel(0, 0)[0], mask.pixel(1, 0)[0], mask.pixel(2, 0)[0],
                                mask.pixel(3, 0)[0], mask.pixel(1, 1)[0]}),
              (std::vector<int>{128, 255, 128, 0, 0}));
    EXPECT_EQ(mask.pixel(3, 1)[3], 255);
    EXPECT_TRUE(ImageTranslatePipeline::buildMask(0, 3, {}).isEmpty());

    const Bitmap base = filled(6, 6, 10);
    const Bitmap patched =
        ImageTranslatePipeline::applyPatches(base, {{Rect(2, 3, 2, 2), filled(2, 2, 200)}});
    EXPECT_EQ(patched.pixel(2, 3)[0], 200);
    EXPECT_EQ(patched.pixel(3, 4)[0], 200);
    // The pixel just left of the patch shows that nothing spills over its edge.
    EXPECT_EQ(patched.pixel(1, 3)[0], 10);
    // Cutting the same rectangle gives the patch back, so both functions agree on the origin.
    EXPECT_EQ(ImageTranslatePipeline::cut(patched, Rect(2, 3, 2, 2)), filled(2, 2, 200));
}

TEST(ImageTranslatePipeline, withoutRegionsTheBaseComesBackAsReplaced) {
    const Bitmap base = filled(40, 20, 240);
    FakeRenderer renderer;
    // Passing no pool makes the work run serially. With nothing to draw, the renderer is not
    // called at all.
    const RenderArtifact artifact =
        ImageTranslatePipeline::compose(base, {}, RuleInpainter(), renderer, "font", nullptr);
    EXPECT_EQ(artifact.mode, RenderMode::overlayReplace);
    EXPECT_EQ(artifact.quality, (QualityFlags{false, false, 1, 1}));
    EXPECT_EQ(artifact.image, base);
    EXPECT_TRUE(renderer.calls.empty());
}

TEST(ImageTranslatePipeline, paintsOutTheTextAndDrawsTranslationsInPlace) {
    Bitmap base = filled(400, 200, 240);
    const Rect a(20, 20, 200, 30), b(20, 120, 300, 40);
    drawText(base, a);
    drawText(base, b);
    FakeRenderer renderer;
    const RenderArtifact artifact =
        ImageTranslatePipeline::compose(base, {region(a, "你好"), region(b, "世界", 0.7)},
                                        RuleInpainter(), renderer, "font", &WorkerPool::shared());
    EXPECT_EQ(artifact.mode, RenderMode::overlayReplace);
    // The weakest block decides for the whole image: the lower of 0.9 and 0.7.
    EXPECT_DOUBLE_EQ(artifact.quality.ocrConfidence, 0.7);
    EXPECT_DOUBLE_EQ(artifact.quality.inpaintScore, 1);
    ASSERT_EQ(renderer.calls.size(), 1u);
    const FakeRenderer::Call& call = renderer.calls[0];
    EXPECT_FALSE(call.annotated);
    // What the translations are drawn on has no text left: every pixel is the background.
    EXPECT_EQ(call.base, filled(400, 200, 240));
    ASSERT_EQ(call.items.size(), 2u);
    EXPECT_EQ(call.items[0].text, "你好");
    // The box went from pixels to normalised values and back, so rounding errors are allowed for.
    EXPECT_NEAR(call.items[0].pixelRect.y, a.y, 1e-9);
    EXPECT_NEAR(call.items[0].pixelRect.height, a.height, 1e-9);
    EXPECT_EQ(call.items[0].style.color, RGBSample::black()); // on a light background
    // The dark strokes inside the box do not pull the estimate down: it is the background value
    // itself, not a mean with the ink.
    EXPECT_NEAR(call.items[0].style.backgroundColor.r, 240 / 255.0, 1e-12);
    EXPECT_DOUBLE_EQ(call.items[0].style.opacity, 1);
}

TEST(ImageTranslatePipeline, inkJustOutsideATightBoxIsPaintedOutTooAndNotSmeared) {
    // The recogniser's box stops one pixel short of the glyphs' anti-aliased right edge.
    Bitmap base = filled(400, 200, 240);
    const Rect box(20, 20, 200, 30);
    drawText(base, box);
    // Column 220 is the first one outside the box, which ends at 20 + 200. The three bytes set are
    // the colour channels; alpha stays 255.
    for (int y = 20; y < 50; ++y)
        for (int x = 220; x < 222; ++x)
            std::memset(base.pixel(x, y), 120, 3);
    FakeRenderer renderer;
    ImageTranslatePipeline::compose(base, {region(box, "你好")}, RuleInpainter(), renderer, "font",
                                    nullptr);
    ASSERT_EQ(renderer.calls.size(), 1u);
    // If the two extra columns were not masked, they would serve as right-hand neighbours of the
    // fill and spread their grey of 120 across the box.
    EXPECT_EQ(renderer.calls[0].base, filled(400, 200, 240));
}

TEST(ImageTranslatePipeline, qualityGateBranchesChooseWhatIsReplacedAndWhatIsLabelled) {
    Bitmap base = filled(400, 200, 240);
    const Rect a(20, 20, 200, 30), b(20, 120, 300, 40), small(300, 20, 40, 12);
    drawText(base, a);
    drawText(base, b);
    struct Case {
        const char* name;
        std::vector<ImageTranslateRegion> regions;
        int failWidth; // crops of this width fail to inpaint
        RenderMode mode;
        std::vector<std::string> replaced, labelled;
    };
    // At 6 px its 200 characters are 600 wide, which makes 15 lines in a width of 40, or 108
    // pixels of height against the 12 there are.
    const std::string longText(200, 'x'); // does not fit 40 x 12 even at 6 px
    // A confidence below 0.5 turns the whole image to labels, while an overflow or a failed fill
    // affects that one block. 324 is the width of b's crop, 300 plus a margin, so changing b or
    // the margin means changing this number. In the last row the block is skipped for its empty
    // text, but its 0.3 still sets the mode, and nothing is drawn.
    const std::vector<Case> cases = {
        {"confidence 0.49 labels everything on the base",
         {region(a, "A"), region(b, "B", 0.49)},
         0,
         RenderMode::sideBySide,
         {},
         {"A", "B"}},
        {"confidence 0.5 passes",
         {region(a, "A"), region(b, "B", 0.5)},
         0,
         RenderMode::overlayReplace,
         {"A", "B"},
         {}},
        {"an overflowing block is a label, the others replaced",
         {region(a, "A"), region(small, longText), region(b, "B")},
         0,
         RenderMode::floating,
         {"A", "B"},
         {longText}},
        {"a failed inpainting makes its block a label",
         {region(a, "A"), region(b, "B")},
         324,
         RenderMode::floating,
         {"A"},
         {"B"}},
        {"empty translations and boxes 1 pixel wide or less are skipped",
         {region(a, ""), region({5, 5, 0.96, 30}, "thin"), region(b, "B")},
         0,
         RenderMode::overlayReplace,
         {"B"},
         {}},
        {"skipped blocks still count for confidence",
         {region(a, "", 0.3)},
         0,
         RenderMode::sideBySide,
         {},
         {}},
    };
    for (const Case& c : cases) {
        FakeRenderer renderer;
        FailingInpainter inpainter;
        inpainter.failWidth = c.failWidth;
        const RenderArtifact artifact = ImageTranslatePipeline::compose(
            base, c.regions, inpainter, renderer, "font", &WorkerPool::shared());
        EXPECT_EQ(artifact.mode, c.mode) << c.name;
        std::vector<std::string> replaced, labelled;
        // One compose() may call the renderer twice, for replaced text and for labels, so the
        // items are sorted by the flag of their call.
        for (const auto& call : renderer.calls)
            for (const auto& item : call.items)
                (call.annotated ? labelled : replaced).push_back(item.text);
        EXPECT_EQ(replaced, c.replaced) << c.name;
        EXPECT_EQ(labelled, c.labelled) << c.name;
        // Painted-out areas must not show up here, since the original text has to stay readable
        // under the labels.
        if (c.mode == RenderMode::sideBySide) {
            for (const auto& call : renderer.calls)
                EXPECT_EQ(call.base, base) << c.name; // labels over the unchanged image
        }
        // Picks out the overflow row by its position in the table, so that row has to stay at
        // index 2. Its label comes in the last renderer call and uses the smallest size, 6.
        if (std::string_view(c.name) == cases[2].name) {
            const auto& label = renderer.calls.back().items[0];
            EXPECT_DOUBLE_EQ(label.style.fontSize, 6) << c.name;
            EXPECT_TRUE(artifact.quality.overflow);
        }
    }
}

TEST(ImageTranslatePipeline, startSizeFollowsTheLineHeightAndTheBackgroundDecidesTheColour) {
    // The image is 400 pixels high, unlike canvas, so the box is normalised by hand: 30 / 400
    // gives a height of 30 pixels.
    const Bitmap dark = filled(400, 400, 30);
    struct Case {
        double lineHeight;
        double firstMeasured;
    };
    // 0.05 of 400 px is 20 px: 16 px estimated, 17.6 to start; 4 px or less: the box height.
    for (const Case& c : {Case{0.05, 17.6}, Case{0.01, 30}, Case{0, 30}}) {
        FakeRenderer renderer;
        const auto artifact = ImageTranslatePipeline::compose(
            dark, {{{0.1, 0.5, 0.5, 30 / 400.0}, "s", "短", 0.9, c.lineHeight}}, RuleInpainter(),
            renderer, "font", nullptr);
        ASSERT_FALSE(renderer.measuredSizes.empty());
        // The font search tries its upper bound first, so the first measured size is the starting
        // size. 20 / 1.25 gives 16, and a tenth more gives 17.6.
        EXPECT_NEAR(renderer.measuredSizes[0], c.firstMeasured, 1e-9) << c.lineHeight;
        ASSERT_FALSE(renderer.calls.empty());
        EXPECT_EQ(renderer.calls[0].items[0].style.color, RGBSample::white());
    }
}

TEST(ImageTranslatePipeline, parallelAndSerialInpaintingGiveTheSameImage) {
    Bitmap base = filled(400, 200, 240);
    std::vector<ImageTranslateRegion> regions;
    for (int i = 0; i < 8; ++i) {
        // Two columns and four rows, with the last box ending at x 390 and y 175, inside the
        // image. Boxes do not overlap, so one block's ink does not lie in another's box.
        const Rect r(10 + (i % 2) * 200, 10 + (i / 2) * 45, 180, 30);
        drawText(base, r);
        regions.push_back(region(r, "t" + std::to_string(i)));
    }
    FakeRenderer serial, parallel;
    const auto one =
        ImageTranslatePipeline::compose(base, regions, RuleInpainter(), serial, "f", nullptr);
    const auto two = ImageTranslatePipeline::compose(base, regions, RuleInpainter(), parallel, "f",
                                                     &WorkerPool::shared());
    EXPECT_EQ(one.image, two.image);
    // Compares the painted-out base as well, which is where patches pasted at a wrong place would
    // show.
    EXPECT_EQ(serial.calls[0].base, parallel.calls[0].base);
    EXPECT_EQ(one.quality, two.quality);
}

// Several screenshots composed at once on one pool smaller than the number of callers, crops
// finishing in any order, some composes running on the pool's own threads: none deadlocks and
// every call gets its own complete result. Run under ThreadSanitizer as well.
TEST(ImageTranslatePipeline, concurrentComposesOnASmallPoolNeverMixOrLoseResults) {
    Bitmap base = filled(120, 80, 240);
    std::vector<ImageTranslateRegion> regions;
    for (int i = 0; i < 4; ++i) {
        const Rect r(4 + (i % 2) * 60, 4 + (i / 2) * 38, 52, 30);
        drawText(base, r);
        // Built without region(), because that would normalise against the larger canvas.
        regions.push_back({normalised(r, {120, 80}), "s", "t" + std::to_string(i), 0.9, 0});
    }
    FakeRenderer reference;
    // Composed serially, so the expected image does not depend on the pool under test.
    const Bitmap expected =
        ImageTranslatePipeline::compose(base, regions, RuleInpainter(), reference, "f", nullptr)
            .image;
    WorkerPool pool(2);
    constexpr int kThreads = 4, kRounds = 300;
    // Threads count their successes here and the main thread makes the one assertion after the
    // joins.
    std::atomic<int> matching{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each thread has its own renderer, so the threads share just the read-only inputs,
            // the pool and the counter.
            FakeRenderer renderer;
            for (int round = 0; round < kRounds; ++round) {
                // Captures by reference, which holds because the round waits for the result before
                // these variables go out of scope.
                const auto compose = [&] {
                    return ImageTranslatePipeline::compose(base, regions, RuleInpainter(), renderer,
                                                           "f", &pool);
                };
                // Every other round composes on a pool thread that waits for its own pool.
                const RenderArtifact artifact = round % 2 ? pool.submit(compose).get() : compose();
                if (artifact.image == expected && artifact.mode == RenderMode::overlayReplace)
                    ++matching;
            }
        });
    // Joining comes before reading the counter and before the locals used by the threads are
    // destroyed. A deadlock would show as a test that does not end.
    for (auto& thread : threads)
        thread.join();
    // 4 * 300 = 1200 results; a single lost or mixed image makes the count fall short.
    EXPECT_EQ(matching.load(), kThreads * kRounds);
}
