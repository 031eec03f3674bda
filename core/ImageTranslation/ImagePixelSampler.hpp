#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/Base/Geometry.hpp"
#include "core/ImageTranslation/RenderStyle.hpp"

#include <optional>
#include <vector>

namespace quillora {

// Colours read from a bitmap. Pixel rectangles here measure from the top-left corner with y
// growing down, the bitmap's row order. Pure functions.
namespace ImagePixelSampler {

// The colour at one pixel (alpha ignored); absent outside the bitmap.
std::optional<RGBSample> color(const Bitmap& image, int x, int y);

// An n x n grid of pixels over the part of `pixelRect` inside the image, n being the integer
// square root of `maxSamples` (at least 1), read column by column at the cell centres. Empty
// when that part is empty or less than one pixel wide or high.
std::vector<RGBSample> sample(const Bitmap& image, const Rect& pixelRect, int maxSamples);

// The dominant colour of 64 samples of the rectangle in a 4-bucket grid; absent without
// samples.
std::optional<RGBSample> estimateBackground(const Bitmap& image, const Rect& pixelRect);

} // namespace ImagePixelSampler

// Estimates of the style a translation is drawn in.
namespace StyleEstimate {

// The mean of the samples that fall into the most populated cell when each channel is cut into
// `buckets` equal bins (a tie goes to the lowest cell); absent without samples or buckets.
std::optional<RGBSample> dominantColor(const std::vector<RGBSample>& samples, int buckets);
// Black on a background of luminance above 0.5, else white.
RGBSample preferredTextColor(const RGBSample& background);
// A font size from a line height in pixels: height / factor, 0 unless both are positive.
double fontSize(double boxPixelHeight, double lineHeightFactor);

} // namespace StyleEstimate

namespace MaskGeometry {

// A normalised box (origin bottom-left, y up) as a pixel rectangle from the top-left corner,
// not rounded.
Rect pixelRect(const Rect& normalizedBox, const Size& imageSize);

} // namespace MaskGeometry
} // namespace quillora
