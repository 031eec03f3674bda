/*
 * Builds the translated image from a screenshot and its translated blocks. compose() turns each
 * drawable block into a record with prepare(), then has paintOut() remove the original text from a
 * crop around it, on the pool or on the calling thread. The worst measurements over the blocks
 * choose the reported mode, after which each block is either replaced in place or labelled.
 * Records must stay where they are in memory once painting starts, because tasks and later lists
 * point into them. Crops are cut from the unchanged base, and patches go back at the same origin.
 */
#include "core/ImageTranslation/ImageTranslatePipeline.hpp"

#include "core/Base/WorkerPool.hpp"
#include "core/ImageTranslation/ImagePixelSampler.hpp"
#include "core/ImageTranslation/LayoutFit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace quillora {

// The order of the tests is the priority: confidence 0.4 against a minimum of 0.5 gives sideBySide
// even when a block also overflows.
RenderMode QualityGate::decide(const QualityFlags& flags, double minInpaintScore,
                               double minOCRConfidence) {
    if (flags.ocrConfidence < minOCRConfidence) return RenderMode::sideBySide;
    if (flags.overflow) return RenderMode::floating;
    if (flags.inpaintScore < minInpaintScore) return RenderMode::floating;
    return RenderMode::overlayReplace;
}

namespace ImageTranslatePipeline {

namespace {

// One drawable block. prepare() fills the item, crop and overflow; patch and score arrive only if
// painting succeeds, so a block that was skipped or failed keeps score 0 and cannot pass the
// inpaint threshold.
struct Prepared {
    OverlayItem item;
    Rect crop;
    std::optional<Bitmap> patch;
    double score = 0;
    bool overflow = false;
};

// Rounds outwards, so no touched pixel is lost: 3.4 to 7.2 becomes 3 to 8. The whole-number edges
// let cut() and applyPatches() convert to int without shifting the crop.
Rect integral(const Rect& r) {
    const double minX = std::floor(r.minX()), minY = std::floor(r.minY());
    return {minX, minY, std::ceil(r.maxX()) - minX, std::ceil(r.maxY()) - minY};
}

Rect grown(const Rect& r, double by) {
    return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

std::optional<Prepared> prepare(const ImageTranslateRegion& region, const Bitmap& base,
                                const OverlayRenderer& renderer, const std::string& fontName) {
    const double width = base.width, height = base.height;
    const Rect rect = MaskGeometry::pixelRect(region.box, {width, height});
    // Written as a negated test so that a NaN size is refused too. A block refused here gets no
    // record and is left untouched on the image.
    if (!(rect.width > 1 && rect.height > 1) || region.translatedText.empty()) return std::nullopt;
    const RGBSample background =
        ImagePixelSampler::estimateBackground(base, rect).value_or(RGBSample::white());

    // Upper end of the font size search. The box height alone would be far too large for a
    // paragraph of several lines, so a usable line height lowers it: 50 pixels give 50 / 1.25 *
    // 1.1 = 44, still capped by the box height.
    double startSize = rect.height;
    const double linePixels = region.lineHeight * height;
    if (linePixels > 4) {
        const double estimate = StyleEstimate::fontSize(linePixels, lineHeightFactor);
        if (estimate > 0) startSize = std::min(rect.height, estimate * startSizeGrowth);
    }
    const Size box{rect.width, rect.height};
    const auto measure = [&](double fontSize) {
        return renderer.measure(region.translatedText, fontSize, rect.width, fontName);
    };
    const double fontSize =
        LayoutFit::maxFontSize(box, minFontSize, startSize, fontSearchTolerance, measure);
    // Measured at the minimum size and not at the chosen one: the flag means that the text does
    // not fit even when drawn as small as allowed.
    const bool overflow = !LayoutFit::fits(measure(minFontSize), box, LayoutFit::fitTolerance);

    Prepared prepared;
    prepared.item.pixelRect = rect;
    prepared.item.text = region.translatedText;
    prepared.item.style = RenderStyle{fontSize,   StyleEstimate::preferredTextColor(background),
                                      background, TextAlign::leading,
                                      400,        1};
    // The margin gives the inpainter surroundings to work from. Clipping comes before rounding,
    // and as the image's own edges are whole numbers, rounding outwards cannot leave the image. A
    // block wholly outside gets an empty crop and is never painted.
    const std::optional<Rect> inside =
        intersected(grown(rect, cropMargin), Rect(0, 0, width, height));
    prepared.crop = inside ? integral(*inside) : Rect();
    prepared.overflow = overflow;
    return prepared;
}

std::optional<InpaintProvider::Result> paintOut(const Bitmap& base, const Prepared& record,
                                                const InpaintProvider& inpainter) {
    const Rect& crop = record.crop;
    const Bitmap image = cut(base, crop);
    if (image.isEmpty()) return std::nullopt;
    // The mask is in crop coordinates, so the crop's origin is subtracted. For a box at x 100 the
    // crop starts at 88 and the painted area at 98, which is column 10 of the mask.
    const Rect painted = grown(record.item.pixelRect, maskMargin);
    const Bitmap mask =
        buildMask(image.width, image.height,
                  {Rect(painted.x - crop.x, painted.y - crop.y, painted.width, painted.height)});
    if (mask.isEmpty()) return std::nullopt;
    try {
        return inpainter.inpaint(image, mask);
    } catch (...) {
        return std::nullopt; // the block becomes a label
    }
}

std::vector<OverlayItem> itemsOf(const std::vector<const Prepared*>& records) {
    std::vector<OverlayItem> items;
    items.reserve(records.size());
    for (const Prepared* record : records)
        items.push_back(record->item);
    return items;
}

} // namespace

Bitmap buildMask(int width, int height, const std::vector<Rect>& pixelRects) {
    if (width <= 0 || height <= 0) return {};
    Bitmap mask(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mask.pixel(x, y)[3] = 255; // opaque black
    for (const Rect& r : pixelRects) {
        // Rounding outwards includes the partly covered edge pixels, and the clamping keeps the
        // loops inside the mask for rectangles that reach beyond it.
        const int x0 = std::max(0, static_cast<int>(std::floor(r.minX())));
        const int x1 = std::min(width, static_cast<int>(std::ceil(r.maxX())));
        const int y0 = std::max(0, static_cast<int>(std::floor(r.minY())));
        const int y1 = std::min(height, static_cast<int>(std::ceil(r.maxY())));
        for (int y = y0; y < y1; ++y) {
            // The covered share of this pixel row: a rectangle starting at y 2.25 covers 0.75 of
            // row 2, and with full horizontal cover that gives the grey 191.
            const double coverY = std::min(y + 1.0, r.maxY()) - std::max(double(y), r.minY());
            for (int x = x0; x < x1; ++x) {
                const double coverX = std::min(x + 1.0, r.maxX()) - std::max(double(x), r.minX());
                const double coverage = std::clamp(coverX * coverY, 0.0, 1.0);
                std::uint8_t* p = mask.pixel(x, y);
                // Moves the present value towards white instead of overwriting it, so overlapping
                // rectangles add up and none darkens another: two covers of 0.5 give 128, then
                // 192.
                const double v = p[0] + (255 - p[0]) * coverage;
                const auto byte = static_cast<std::uint8_t>(std::round(v));
                p[0] = p[1] = p[2] = byte;
            }
        }
    }
    return mask;
}

Bitmap cut(const Bitmap& base, const Rect& crop) {
    const int x0 = std::max(0, static_cast<int>(crop.minX()));
    const int y0 = std::max(0, static_cast<int>(crop.minY()));
    const int x1 = std::min(base.width, static_cast<int>(crop.maxX()));
    const int y1 = std::min(base.height, static_cast<int>(crop.maxY()));
    if (x1 <= x0 || y1 <= y0) return {};
    Bitmap out(x1 - x0, y1 - y0);
    // Copied row by row, because a row of the base is longer than a row of the cut whenever the
    // crop is narrower than the image.
    for (int y = y0; y < y1; ++y)
        std::memcpy(out.pixel(0, y - y0), base.pixel(x0, y), out.bytesPerRow());
    return out;
}

// Patches are applied in list order, so a later one lies on top where crops overlap. Patch pixels
// that fall outside the base are skipped.
Bitmap applyPatches(const Bitmap& base, const std::vector<std::pair<Rect, Bitmap>>& patches) {
    Bitmap out = base;
    for (const auto& [crop, patch] : patches) {
        const int ox = static_cast<int>(crop.minX()), oy = static_cast<int>(crop.minY());
        for (int y = 0; y < patch.height; ++y) {
            if (oy + y < 0 || oy + y >= out.height) continue;
            for (int x = 0; x < patch.width; ++x) {
                if (ox + x < 0 || ox + x >= out.width) continue;
                const std::uint8_t* s = patch.pixel(x, y);
                std::uint8_t* d = out.pixel(ox + x, oy + y);
                if (s[3] == 255) { // opaque, as screen captures are
                    std::memcpy(d, s, 4);
                    continue;
                }
                // Source over, premultiplied.
                const int keep = 255 - s[3];
                // Alpha goes through the same formula as the colours. Adding 127 rounds the
                // division to nearest: source 100 with alpha 128 over 200 gives 100 + 25527 / 255
                // = 200. With premultiplied input the sum cannot exceed 255.
                for (int k = 0; k < 4; ++k)
                    d[k] = static_cast<std::uint8_t>(s[k] + (d[k] * keep + 127) / 255);
            }
        }
    }
    return out;
}

RenderArtifact compose(const Bitmap& base, const std::vector<ImageTranslateRegion>& regions,
                       const InpaintProvider& inpainter, const OverlayRenderer& renderer,
                       const std::string& fontName, WorkerPool* pool) {
    // Taken over all regions, including those without a translation, so one uncertain block puts
    // the whole image in side-by-side mode.
    double confidence = 1;
    for (const ImageTranslateRegion& region : regions)
        confidence = std::min(confidence, region.confidence);

    std::vector<Prepared> records;
    for (const ImageTranslateRegion& region : regions)
        if (auto prepared = prepare(region, base, renderer, fontName))
            records.push_back(std::move(*prepared));

    // Paint out every block that will be drawn in place; results are keyed by record.
    const auto eligible = [](const Prepared& r) {
        return !r.overflow && r.crop.width > 2 && r.crop.height > 2;
    };
    std::vector<bool> painted(records.size(), false);
    if (pool) {
        std::vector<std::pair<std::size_t, PoolFuture<std::optional<InpaintProvider::Result>>>>
            running;
        try {
            for (std::size_t i = 0; i < records.size(); ++i) {
                if (!eligible(records[i])) continue;
                // The pointer stays valid because records is complete before the first submit and
                // never grows afterwards.
                const Prepared* record = &records[i];
                running.emplace_back(i, pool->submit([&base, record, &inpainter] {
                    return paintOut(base, *record, inpainter);
                }));
                // Marks a block as handed to the pool, not as successful: one whose painting fails
                // there is not tried again below.
                painted[i] = true;
            }
        } catch (...) {
            // Out of memory for a task: the rest are painted below, on this thread.
        }
        // Each patch is stored only after its own future has delivered, so no task is still
        // reading the record being changed.
        for (auto& [index, future] : running) {
            std::optional<InpaintProvider::Result> result;
            try {
                result = future.get();
            } catch (...) {
                // paintOut catches the inpainter's errors; anything else is a missing patch.
            }
            if (result) {
                records[index].patch = std::move(result->image);
                records[index].score = result->score;
            }
        }
    }
    // Paints everything when there is no pool, and otherwise only the blocks that were never
    // submitted.
    for (std::size_t i = 0; i < records.size(); ++i) {
        Prepared& record = records[i];
        if (painted[i] || !eligible(record)) continue;
        if (auto result = paintOut(base, record, inpainter)) {
            record.patch = std::move(result->image);
            record.score = result->score;
        }
    }

    QualityFlags flags;
    flags.ocrConfidence = confidence;
    // Starts at the best score, so the minimum below is the worst block's; without records it
    // stays 1 and passes.
    flags.inpaintScore = 1;
    for (const Prepared& record : records) {
        flags.overflow = flags.overflow || record.overflow;
        flags.inpaintScore = std::min(flags.inpaintScore, record.score);
    }
    const RenderMode mode = QualityGate::decide(flags, minInpaintScore, minOCRConfidence);

    // Each full-image copy of a large capture costs milliseconds: the base is copied only into
    // the one image that is returned.
    RenderArtifact artifact;
    artifact.mode = mode;
    artifact.quality = flags;
    std::vector<const Prepared*> all;
    for (const Prepared& record : records)
        all.push_back(&record);
    if (mode == RenderMode::sideBySide) {
        artifact.image =
            all.empty() ? base
                        : renderer.renderAnnotated(base, itemsOf(all), fontName).value_or(base);
        return artifact;
    }
    // Each block is judged on its own, whatever the mode says: with scores 0.9 and 0 the mode is
    // floating, yet the first block is still replaced in place and only the second is labelled.
    std::vector<const Prepared*> replaced, labelled;
    for (const Prepared* record : all) {
        const bool good = !record->overflow && record->score >= minInpaintScore && record->patch;
        (good ? replaced : labelled).push_back(record);
    }
    std::optional<Bitmap> canvas; // absent: the base itself
    if (!replaced.empty()) {
        std::vector<std::pair<Rect, Bitmap>> patches;
        for (const Prepared* record : replaced)
            patches.emplace_back(record->crop, *record->patch);
        canvas = renderer.render(applyPatches(base, patches), itemsOf(replaced), fontName);
        // If drawing in place fails, the patched image is not returned, since its text has been
        // removed with nothing put back. The mode and quality still report what was decided.
        if (!canvas) {
            artifact.image = base; // unchanged
            return artifact;
        }
    }
    if (!labelled.empty()) {
        // (No conditional expression here: mixing the moved canvas with the const base would
        // copy the canvas.)
        std::optional<Bitmap> labelledImage;
        // Labels go on top of the replaced blocks when there are any, so both kinds end up in one
        // image.
        if (canvas) {
            labelledImage =
                renderer.renderAnnotated(std::move(*canvas), itemsOf(labelled), fontName);
        } else {
            labelledImage = renderer.renderAnnotated(base, itemsOf(labelled), fontName);
        }
        if (labelledImage) {
            artifact.image = std::move(*labelledImage);
        } else {
            // A failed labelling also gives up the blocks already replaced; the result is the
            // plain base and not a half-translated image.
            artifact.image = base;
        }
    } else if (canvas) {
        artifact.image = std::move(*canvas);
    } else {
        artifact.image = base;
    }
    return artifact;
}

} // namespace ImageTranslatePipeline
} // namespace quillora
