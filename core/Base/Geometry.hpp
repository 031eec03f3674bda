#pragma once

#include <algorithm>
#include <optional>

namespace quillora {

// Plane geometry in the system's screen and image convention: origin at the bottom-left,
// y growing upward. Conversion to a toolkit's y-down space happens only at the platform edge.

struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;
};

// A rectangle given by its origin and size. A negative width or height extends the
// rectangle to the left or downward from the origin; the edge accessors and equality see
// such a rectangle as the area it covers, so (10, 10, -4, -4) equals (6, 6, 4, 4).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    Rect() = default;
    Rect(double x, double y, double width, double height)
        : x(x), y(y), width(width), height(height) {}
    Rect(Point origin, Size size)
        : x(origin.x), y(origin.y), width(size.width), height(size.height) {}

    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }
    // The extent of the covered area, never negative.
    double spanX() const { return maxX() - minX(); }
    double spanY() const { return maxY() - minY(); }

    // The same area with a non-negative width and height.
    Rect standardized() const { return {minX(), minY(), spanX(), spanY()}; }

    bool operator==(const Rect& other) const {
        const Rect a = standardized(), b = other.standardized();
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};

// The smallest rectangle holding both (the standard union: an empty rectangle still adds its
// origin).
inline Rect united(const Rect& a, const Rect& b) {
    const double minX = std::min(a.minX(), b.minX()), minY = std::min(a.minY(), b.minY());
    return {minX, minY, std::max(a.maxX(), b.maxX()) - minX, std::max(a.maxY(), b.maxY()) - minY};
}

// The common area; absent when the two do not overlap (touching edges do not overlap).
inline std::optional<Rect> intersected(const Rect& a, const Rect& b) {
    const double minX = std::max(a.minX(), b.minX()), minY = std::max(a.minY(), b.minY());
    const double maxX = std::min(a.maxX(), b.maxX()), maxY = std::min(a.maxY(), b.maxY());
    if (maxX <= minX || maxY <= minY) return std::nullopt;
    return Rect{minX, minY, maxX - minX, maxY - minY};
}

} // namespace quillora
