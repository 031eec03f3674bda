#pragma once

// Threads: compose() runs on its caller's thread except for the inpainting of the crops, one
// task per crop on a WorkerPool. Each task reads only the base bitmap and the inpainter (both
// const and borrowed, and the inpainter is required to allow concurrent calls) and returns its
// patch through its own future; nothing is shared between tasks and no lock is taken. compose
// waits for every future before it returns or reads a result, so no task outlives what it
// borrows. It cannot deadlock: PoolFuture::get runs a task no pool thread has started yet on
// the waiting thread, so even when compose itself runs on a pool thread, or every pool thread
// is busy, each future it waits for either is running on some thread or is run by the waiter;
// no wake-up can be lost because waiting goes through the task's std::future.

#include "core/Base/Bitmap.hpp"
#include "core/Base/Geometry.hpp"
#include "core/ImageTranslation/InpaintProvider.hpp"
#include "core/ImageTranslation/OverlayRenderer.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

class WorkerPool;

// One recognised and translated block of a screenshot.
struct ImageTranslateRegion {
    // Normalised to the image, origin bottom-left, y up.
    Rect box;
    std::string sourceText;
    // What is drawn; empty when the block was not translated (it is then left as it was).
    std::string translatedText;
    double confidence = 0;
    // A typical line height, normalised to the image height.
    double lineHeight = 0;

    bool operator==(const ImageTranslateRegion&) const = default;
};

// The translated image with how it was made.
struct RenderArtifact {
    Bitmap image;
    RenderMode mode = RenderMode::overlayReplace;
    QualityFlags quality;
};

// Chooses how to render from the quality measurements: labels over the unchanged image when
// recognition was uncertain, labels where replacing failed, else replacement. A value equal to
// its threshold passes.
namespace QualityGate {
RenderMode decide(const QualityFlags& flags, double minInpaintScore, double minOCRConfidence);
} // namespace QualityGate

// Turns a screenshot and its translated blocks into the translated image: for each block the
// background colour, a readable text colour and the largest font size that fits; the text
// painted out of a crop around each block (in parallel); the translations drawn in place, or
// as labels where that went badly. Never throws and always gives an image of the base's size.
namespace ImageTranslatePipeline {

inline constexpr double minInpaintScore = 0.6;
inline constexpr double minOCRConfidence = 0.5;
inline constexpr double minFontSize = 6;
inline constexpr double fontSearchTolerance = 0.5;
inline constexpr double lineHeightFactor = 1.25;
inline constexpr double startSizeGrowth = 1.1;
inline constexpr double cropMargin = 12;
// The painted-out area reaches this far beyond the recognised box: recognisers box the ink
// tightly, and the anti-aliased edge just outside would otherwise be taken as the background
// beside the text and smeared across the whole line.
inline constexpr double maskMargin = 2;

// `pool` runs the inpainting; null paints the crops one after another on this thread (the
// benchmark's serial baseline). Everything is borrowed for the call.
RenderArtifact compose(const Bitmap& base, const std::vector<ImageTranslateRegion>& regions,
                       const InpaintProvider& inpainter, const OverlayRenderer& renderer,
                       const std::string& fontName, WorkerPool* pool);

// The steps, for tests.
// A mask of `width` x `height`: opaque black with each rectangle (top-left pixels) in opaque
// white, edge pixels grey in proportion to how much of them a fractional rectangle covers.
Bitmap buildMask(int width, int height, const std::vector<Rect>& pixelRects);
// The pixels of `crop` (whole pixels, inside the image).
Bitmap cut(const Bitmap& base, const Rect& crop);
// The base with each patch composited over it at its crop's origin.
Bitmap applyPatches(const Bitmap& base, const std::vector<std::pair<Rect, Bitmap>>& patches);

} // namespace ImageTranslatePipeline
} // namespace quillora
