#pragma once

#include "core/Base/Geometry.hpp"

#include <array>

namespace quillora {

// OCR boxes are normalised with y measured up from the bottom edge; image work measures y down
// from the top. These are the only conversions between the two.
namespace OCRGeometry {

// x = minX, y = 1 - maxY, same width and height.
Rect rectTopLeft(const Rect& rect);
Point toTopLeft(const Point& point);
// The corners in top-left space: top-left, top-right, bottom-right, bottom-left.
std::array<Point, 4> topLeftQuad(const Rect& rect);

} // namespace OCRGeometry
} // namespace quillora
