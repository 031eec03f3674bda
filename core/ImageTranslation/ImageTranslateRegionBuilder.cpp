/*
 * Groups recognised lines into the blocks to translate. segments() follows the layout's paragraphs
 * when there is one, merging each paragraph's lines into one text, one box from unionBox() and one
 * height from medianLineHeight(); otherwise each line stands alone. Blank text is dropped on both
 * paths.
 */
#include "core/ImageTranslation/ImageTranslateRegionBuilder.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/OCR/OCRSegmentation.hpp"

#include <algorithm>

namespace quillora::ImageTranslateRegionBuilder {

namespace {

// Nothing but spaces and tabs: the same trimming the batch codec applies to a reply.
bool isBlankText(const std::string& text) {
    return unicode::trimmedHorizontally(text).empty();
}

} // namespace

Rect unionBox(std::span<const Rect> boxes) {
    if (boxes.empty()) return {};
    // Starts from the first box, since a zero rectangle would stretch the union to the origin.
    Rect result = boxes.front();
    for (const Rect& box : boxes.subspan(1))
        result = united(result, box);
    return result;
}

// Taken by value because it is sorted here. Heights 40, 10, 30 and 20 give index 2, which is 30.
double medianLineHeight(std::vector<double> heights) {
    if (heights.empty()) return 0;
    std::sort(heights.begin(), heights.end());
    return heights[heights.size() / 2];
}

std::vector<Segment> segments(const OCRResult& result) {
    std::vector<Segment> out;
    if (result.regions && !result.regions->empty()) {
        const auto lineCount = static_cast<int>(result.lines.size());
        for (const OCRRegion& region : *result.regions) {
            for (const OCRParagraph& paragraph : region.paragraphs) {
                std::vector<const OCRLine*> lines;
                // Bad indices are dropped one by one; the paragraph survives on its remaining
                // lines.
                for (int index : paragraph.lineIndices)
                    if (index >= 0 && index < lineCount) lines.push_back(&result.lines[index]);
                if (lines.empty()) continue;
                std::vector<std::string> texts;
                std::vector<Rect> boxes;
                std::vector<double> heights;
                double confidence = lines.front()->confidence;
                for (const OCRLine* line : lines) {
                    texts.push_back(line->text);
                    boxes.push_back(line->box);
                    heights.push_back(line->box.spanY());
                    confidence = std::min(confidence, line->confidence);
                }
                std::string text = OCRSegmentation::joinLines(texts);
                // Tested after joining, so a blank line does not remove a paragraph that has other
                // text.
                if (isBlankText(text)) continue;
                out.push_back({unionBox(boxes), std::move(text), confidence,
                               medianLineHeight(std::move(heights))});
            }
        }
        // Returns even when nothing was collected, so the line-by-line path never runs beside a
        // layout.
        return out;
    }
    for (const OCRLine& line : result.lines) {
        if (isBlankText(line.text)) continue;
        out.push_back({line.box, line.text, line.confidence, line.box.spanY()});
    }
    return out;
}

} // namespace quillora::ImageTranslateRegionBuilder
