#pragma once

#include "core/Base/Geometry.hpp"

#include <functional>

namespace quillora {

// The largest font size at which a text fits a box, by bisection over a measuring function.
namespace LayoutFit {

// Every fit test allows this much beyond the box, in pixels.
inline constexpr double fitTolerance = 0.01;

// True when `size` is within `box` plus `tolerance` in both directions.
bool fits(const Size& size, const Size& box, double tolerance);

// `maxSize` when the text fits at it; `minSize` when it does not fit even there, for an empty
// box, or when `minSize` > `maxSize`; otherwise the largest size found by halving [min, max]
// until it is no wider than `tolerance`. Measures at most 2 + log2((max - min) / tolerance)
// times.
double maxFontSize(const Size& box, double minSize, double maxSize, double tolerance,
                   const std::function<Size(double fontSize)>& measure);

} // namespace LayoutFit
} // namespace quillora
