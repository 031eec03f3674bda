#pragma once

#include "core/Base/Geometry.hpp"

#include <QImage>

#include <functional>
#include <optional>

namespace quillora::app {

// A region of the screen the user dragged out: its global rectangle (points, y up from the
// bottom-left corner of the primary screen) and its pixels at the screen's device pixel ratio.
struct ScreenRegion {
    Rect rect;
    QImage image;
};

// What a region selection ends with: the region, or nothing when the user cancelled.
using ScreenRegionCompletion = std::function<void(std::optional<ScreenRegion> region)>;

} // namespace quillora::app
