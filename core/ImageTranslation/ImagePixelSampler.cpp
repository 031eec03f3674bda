/*
 * Samples colours from a bitmap and derives from them the look of the text drawn over it. color()
 * does the bounds check and the pixel read for sample(), which walks a grid; estimateBackground()
 * hands that grid to dominantColor(). The colour found can go to preferredTextColor(), and
 * pixelRect() gives rectangles in the top-left pixel space that sampling expects. Nothing is kept
 * between calls.
 */
#include "core/ImageTranslation/ImagePixelSampler.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace quillora {

std::optional<RGBSample> ImagePixelSampler::color(const Bitmap& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return std::nullopt;
    const std::uint8_t* p = image.pixel(x, y);
    return RGBSample(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
}

std::vector<RGBSample> ImagePixelSampler::sample(const Bitmap& image, const Rect& pixelRect,
                                                 int maxSamples) {
    std::vector<RGBSample> samples;
    if (image.isEmpty()) return samples;
    const std::optional<Rect> area = intersected(pixelRect, Rect(0, 0, image.width, image.height));
    if (!area || area->width < 1 || area->height < 1) return samples;
    // A limit that is not a square is rounded down: 64 gives an 8 x 8 grid, 10 gives 3 x 3. Zero
    // or a negative limit still reads one pixel.
    const int n = std::max(1, static_cast<int>(std::sqrt(std::max(0, maxSamples))));
    samples.reserve(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const auto x = static_cast<int>(std::floor(area->x + (i + 0.5) * area->width / n));
            const auto y = static_cast<int>(std::floor(area->y + (j + 0.5) * area->height / n));
            if (auto c = color(image, x, y)) samples.push_back(*c);
        }
    }
    return samples;
}

std::optional<RGBSample> ImagePixelSampler::estimateBackground(const Bitmap& image,
                                                               const Rect& pixelRect) {
    return StyleEstimate::dominantColor(sample(image, pixelRect, 64), 4);
}

std::optional<RGBSample> StyleEstimate::dominantColor(const std::vector<RGBSample>& samples,
                                                      int buckets) {
    if (samples.empty() || buckets <= 0) return std::nullopt;
    const double binWidth = 1.0 / buckets;
    const auto bin = [&](double v) {
        // A channel of exactly 1.0 would land in bin 4 of 0 to 3, so it is held to the last bin.
        return std::min(static_cast<int>(v / binWidth), buckets - 1);
    };
    struct Cell {
        int count = 0;
        double r = 0, g = 0, b = 0;
    };
    std::map<int, Cell> cells;
    for (const RGBSample& s : samples) {
        // The three bins form one number in base `buckets`: with 4 buckets, bins 3, 0 and 2 give
        // key 50.
        Cell& cell = cells[(bin(s.r) * buckets + bin(s.g)) * buckets + bin(s.b)];
        ++cell.count;
        cell.r += s.r;
        cell.g += s.g;
        cell.b += s.b;
    }
    const Cell* best = nullptr;
    // Keys come in ascending order and only a strictly larger count wins, which settles ties.
    for (const auto& [key, cell] : cells)
        if (!best || cell.count > best->count) best = &cell;
    return RGBSample(best->r / best->count, best->g / best->count, best->b / best->count);
}

RGBSample StyleEstimate::preferredTextColor(const RGBSample& background) {
    return background.relativeLuminance() > 0.5 ? RGBSample::black() : RGBSample::white();
}

double StyleEstimate::fontSize(double boxPixelHeight, double lineHeightFactor) {
    if (boxPixelHeight > 0 && lineHeightFactor > 0) return boxPixelHeight / lineHeightFactor;
    return 0;
}

Rect MaskGeometry::pixelRect(const Rect& box, const Size& imageSize) {
    const Rect b = box.standardized();
    // The y axis flips, so the top edge comes from maxY: y 0.25 and height 0.5 in an image 100
    // high give top 25 and height 50.
    return {b.x * imageSize.width, (1 - b.maxY()) * imageSize.height, b.width * imageSize.width,
            b.height * imageSize.height};
}

} // namespace quillora
