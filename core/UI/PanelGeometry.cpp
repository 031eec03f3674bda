#include "core/UI/PanelGeometry.hpp"

#include <algorithm>

namespace quillora::PanelGeometry {

Rect frame(Size contentSize, Point point, Rect screen, double gap, double margin) {
    const double w = contentSize.width, h = contentSize.height;

    double x = point.x + gap;
    if (x + w > screen.maxX() - margin) x = point.x - w - gap;

    double y = point.y - h - gap;
    if (y < screen.minY() + margin) y = point.y + gap;

    // std::clamp would be undefined when the content is larger than the screen; this order
    // keeps the lower bound decisive instead.
    x = std::max(screen.minX() + margin, std::min(screen.maxX() - w - margin, x));
    y = std::max(screen.minY() + margin, std::min(screen.maxY() - h - margin, y));
    return {x, y, w, h};
}

} // namespace quillora::PanelGeometry
