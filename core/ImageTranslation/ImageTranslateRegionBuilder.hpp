#pragma once

#include "core/Base/Geometry.hpp"
#include "core/OCR/OCRResult.hpp"

#include <span>
#include <string>
#include <vector>

namespace quillora {

// Cuts a recognised screenshot into the blocks that are translated: one per layout paragraph
// when the recogniser built a layout, else one per line. Pure functions.
namespace ImageTranslateRegionBuilder {

struct Segment {
    // The block's bounding box, normalised to the image (origin bottom-left, y up).
    Rect box;
    // The block's text as assembled, not trimmed.
    std::string text;
    // The lowest confidence among the block's lines.
    double confidence = 0;
    // A typical line height of the block, normalised like `box`.
    double lineHeight = 0;

    bool operator==(const Segment&) const = default;
};

// The blocks in reading order. With a non-empty layout, paragraphs whose line indices are all
// out of range or whose text is blank are left out, and the lines are not used at all (so a
// layout of such paragraphs gives no block). Without one, every line that is not blank.
std::vector<Segment> segments(const OCRResult& result);

// The union of the rectangles; the zero rectangle for none.
Rect unionBox(std::span<const Rect> boxes);
// The upper median (index count / 2 after sorting); 0 for none.
double medianLineHeight(std::vector<double> heights);

} // namespace ImageTranslateRegionBuilder
} // namespace quillora
