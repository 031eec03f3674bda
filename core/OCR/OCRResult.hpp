#pragma once

#include "core/Base/Geometry.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// Text recognition results. Every coordinate is normalised to the image: 0 to 1 on both axes,
// origin at the bottom-left corner, y growing upward (the recogniser's own convention).

struct OCRLine {
    std::string text;
    // The line's bounding box, normalised.
    Rect box;
    // The recogniser's confidence, 0 to 1.
    double confidence = 0;
    // The dominant language of `text` as a language code, when one was recognised.
    std::optional<std::string> language;
    // The four corners, top-left, top-right, bottom-right, bottom-left, in the box's space.
    std::optional<std::vector<Point>> quad;

    bool operator==(const OCRLine&) const = default;
};

struct OCRParagraph {
    std::string paragraphId;
    // Indices into OCRResult::lines, in reading order.
    std::vector<int> lineIndices;

    bool operator==(const OCRParagraph&) const = default;
};

struct OCRRegion {
    std::string regionId;
    int readingOrder = 0;
    std::vector<OCRParagraph> paragraphs;

    bool operator==(const OCRRegion&) const = default;
};

struct OCRResult {
    // The recognised image in pixels.
    Size imageSize;
    // The lines in the recogniser's order.
    std::vector<OCRLine> lines;
    // The layout, present only when the caller asked for one.
    std::optional<std::vector<OCRRegion>> regions;
    // Name of the recogniser that produced the result.
    std::string engine;

    // The lines as readable text: paragraphs top to bottom, separated by a blank line.
    std::string plainText() const;

    bool operator==(const OCRResult&) const = default;
};

} // namespace quillora
