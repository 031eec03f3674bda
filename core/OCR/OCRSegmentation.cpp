/*
 * Rebuilds paragraphs from recognised lines by sorting them on their top edge and cutting where
 * the vertical gap is large. assemble and assembleStructured both take their groups from
 * paragraphIndexGroups, so text and layout break at the same places for the same lines and factor.
 * For the text, joinLines then decides on spaces by looking for CJK.
 */
#include "core/OCR/OCRSegmentation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <unicode/utf8.h>

namespace quillora::OCRSegmentation {
namespace {

// Floor for a line's height, so that a flat box does not shrink the gap threshold to nothing.
constexpr double minimumLineHeight = 0.0001;

// A box with no usable top (NaN from a degenerate image) sorts last instead of breaking the
// sort's ordering.
double topEdge(const OCRLine& line) {
    const double top = line.box.maxY();
    return std::isnan(top) ? -std::numeric_limits<double>::infinity() : top;
}

bool isCJKScalar(UChar32 c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

} // namespace

std::vector<std::vector<int>> paragraphIndexGroups(std::span<const OCRLine> lines, double factor) {
    std::vector<std::vector<int>> groups;
    if (lines.empty()) return groups;

    std::vector<int> order(lines.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return topEdge(lines[a]) > topEdge(lines[b]); });

    groups.push_back({order.front()});
    for (std::size_t i = 1; i < order.size(); ++i) {
        const Rect& above = lines[order[i - 1]].box;
        const Rect& box = lines[order[i]].box;
        // y grows upward, so this is the upper box's bottom minus the lower box's top, negative
        // when they overlap. With the upper bottom at 0.80, the lower top at 0.75 and a height of
        // 0.05, the gap of 0.05 exceeds 0.9 * 0.05 = 0.045 and a new paragraph starts.
        const double gap = above.minY() - box.maxY();
        const double height = std::max(box.spanY(), minimumLineHeight);
        // A NaN gap compares false, so that line stays in the current paragraph.
        if (gap > factor * height)
            groups.push_back({order[i]});
        else
            groups.back().push_back(order[i]);
    }
    return groups;
}

std::string assemble(std::span<const OCRLine> lines, double factor) {
    std::string text;
    bool first = true;
    for (const std::vector<int>& group : paragraphIndexGroups(lines, factor)) {
        std::vector<std::string> texts;
        texts.reserve(group.size());
        for (int index : group)
            texts.push_back(lines[index].text);
        if (!first) text += "\n\n";
        text += joinLines(texts);
        first = false;
    }
    return text;
}

std::vector<OCRRegion> assembleStructured(std::span<const OCRLine> lines, double factor) {
    std::vector<std::vector<int>> groups = paragraphIndexGroups(lines, factor);
    if (groups.empty()) return {};
    OCRRegion region{"r0", 0, {}};
    region.paragraphs.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i)
        region.paragraphs.push_back({"p" + std::to_string(i), std::move(groups[i])});
    return {std::move(region)};
}

std::string joinLines(std::span<const std::string> lines) {
    if (lines.empty()) return {};
    std::string joined = lines.front();
    bool joinedHasCJK = containsCJK(joined);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const bool lineHasCJK = containsCJK(lines[i]);
        // Once CJK has appeared, later lines get no space either: "Hello", "世界", "again" become
        // "Hello世界again".
        if (!joinedHasCJK && !lineHasCJK) joined += ' ';
        joined += lines[i];
        // Carrying the flag forward avoids rescanning the growing text for every line.
        joinedHasCJK = joinedHasCJK || lineHasCJK;
    }
    return joined;
}

bool containsCJK(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // U8_NEXT moves i past the sequence it reads, so the loop has no increment of its own.
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c); // an invalid sequence gives a negative value
        if (isCJKScalar(c)) return true;
    }
    return false;
}

} // namespace quillora::OCRSegmentation
