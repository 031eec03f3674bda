/*
 * Flips y to 1 - y; a box's top edge becomes its smallest y, so one spanning 0.7 to 0.9 starts at
 * 0.1.
 */
#include "core/OCR/OCRGeometry.hpp"

namespace quillora::OCRGeometry {

Rect rectTopLeft(const Rect& r) {
    return Rect(r.minX(), 1 - r.maxY(), r.spanX(), r.spanY());
}

Point toTopLeft(const Point& p) {
    return {p.x, 1 - p.y};
}

std::array<Point, 4> topLeftQuad(const Rect& r) {
    return {Point{r.minX(), 1 - r.maxY()}, Point{r.maxX(), 1 - r.maxY()},
            Point{r.maxX(), 1 - r.minY()}, Point{r.minX(), 1 - r.minY()}};
}

} // namespace quillora::OCRGeometry
