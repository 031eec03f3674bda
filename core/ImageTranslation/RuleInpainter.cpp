/*
 * Fills masked pixels row by row and scores the result. A first pass records which pixels are text
 * and averages the others; a second blends across each masked run into a copy of the image,
 * collecting colour differences on the way. Differences between successive text rows and large
 * ones across a run then pull the score down from 1.
 */
#include "core/ImageTranslation/RuleInpainter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quillora {

namespace {

using Colour = std::array<double, 3>;

Colour colourAt(const Bitmap& image, int x, int y) {
    const std::uint8_t* p = image.pixel(x, y);
    return {double(p[0]), double(p[1]), double(p[2])};
}

double meanDifference(const Colour& a, const Colour& b) {
    return (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) / 3;
}

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum / static_cast<double>(values.size());
}

} // namespace

InpaintProvider::Result RuleInpainter::inpaint(const Bitmap& image, const Bitmap& mask) const {
    if (image.isEmpty() || mask.isEmpty() || image.width != mask.width ||
        image.height != mask.height)
        throw InpaintError::sizeMismatch();
    const int width = image.width, height = image.height;
    std::vector<bool> masked(static_cast<std::size_t>(width) * height);
    Colour sum{0, 0, 0};
    long unmasked = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* m = mask.pixel(x, y);
            const bool isText = int(m[0]) + int(m[1]) + int(m[2]) > maskThreshold;
            masked[static_cast<std::size_t>(y) * width + x] = isText;
            if (isText) continue;
            const Colour c = colourAt(image, x, y);
            for (int k = 0; k < 3; ++k)
                sum[k] += c[k];
            ++unmasked;
        }
    }
    // With every pixel masked there is no colour to blend from and the mean below would divide by
    // zero, so the image comes back unchanged with the lowest score.
    if (unmasked == 0) return {image, 0};
    // Needed only for a row masked from edge to edge, the one case where a run has neither
    // neighbour.
    const Colour fallback{sum[0] / unmasked, sum[1] / unmasked, sum[2] / unmasked};

    Bitmap out = image;
    std::optional<Colour> previousFirst, previousLast;
    std::vector<double> seams, edges;
    for (int y = 0; y < height; ++y) {
        const auto isMasked = [&](int x) {
            return masked[static_cast<std::size_t>(y) * width + x];
        };
        std::optional<Colour> rowFirst, rowLast;
        bool rowHasText = false;
        int x = 0;
        while (x < width) {
            if (!isMasked(x)) {
                ++x;
                continue;
            }
            rowHasText = true;
            const int start = x;
            int end = start;
            while (end < width && isMasked(end))
                ++end;
            // The run was extended as far as it goes, so the pixels beside it are unmasked and
            // show real background. A run touching the border has no neighbour on that side.
            const std::optional<Colour> left =
                start > 0 ? std::optional(colourAt(image, start - 1, y)) : std::nullopt;
            const std::optional<Colour> right =
                end < width ? std::optional(colourAt(image, end, y)) : std::nullopt;
            // A missing side borrows the other side's colour, which makes the fill flat.
            const Colour l = left ? *left : right ? *right : fallback;
            const Colour r = right ? *right : left ? *left : fallback;
            // One more than the run's length, so the blend never repeats a neighbour's position:
            // three masked pixels between 100 and 200 give a span of 4 and the values 125, 150 and
            // 175.
            const int span = end - start + 1;
            for (int i = 0; i < end - start; ++i) {
                std::uint8_t* p = out.pixel(start + i, y);
                for (int k = 0; k < 3; ++k) {
                    // Between two bytes, so within 0...255: adding a half and cutting rounds
                    // half away from zero.
                    const double v = l[k] + (r[k] - l[k]) * (i + 1) / span;
                    p[k] = static_cast<std::uint8_t>(std::min(255.0, v + 0.5));
                }
            }
            // Only runs with two real neighbours count; a borrowed side would add a difference of
            // zero and dilute the mean.
            if (left && right) edges.push_back(meanDifference(*left, *right));
            // The first run with a left neighbour gives the row's first colour, the last run
            // with a right neighbour its last.
            if (!rowFirst) rowFirst = left;
            if (right) rowLast = right;
            x = end;
        }
        if (!rowHasText) continue; // text-free rows do not break the comparison
        if (previousFirst && rowFirst) seams.push_back(meanDifference(*previousFirst, *rowFirst));
        if (previousLast && rowLast) seams.push_back(meanDifference(*previousLast, *rowLast));
        // Assigned even when absent: a text row with no left neighbour for its runs leaves the
        // next text row nothing to compare with on that side.
        previousFirst = rowFirst;
        previousLast = rowLast;
    }
    std::vector<double> excess;
    excess.reserve(edges.size());
    for (double d : edges)
        excess.push_back(std::max(0.0, d - 96));
    // A combined penalty of 64 levels brings the score to 0. Seams averaging 16 and a single edge
    // of 112, which is 16 over the allowance, give 1 - 32 / 64 = 0.5.
    const double score = std::clamp(1 - (mean(seams) + mean(excess)) / 64, 0.0, 1.0);
    return {std::move(out), score};
}

} // namespace quillora
