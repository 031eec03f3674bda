#pragma once

#include "core/Base/Geometry.hpp"

namespace quillora {

// Where the floating result panel opens: next to the pointer, never off the screen.
namespace PanelGeometry {

// What the floating panel controller passes: the space between the pointer and the panel,
// and the space kept free along the edges of the visible frame.
inline constexpr double pointerGap = 12;
inline constexpr double screenMargin = 8;

// The panel's frame for content of `contentSize` shown near `point`. Every value is in screen
// points, origin at the bottom-left, y upward; `screen` is the visible frame of the screen
// under the point (without panels and docks), so any screen of a multi-screen desktop works.
//
// Prefers the lower right of the point; goes to the left when the right side would cross the
// right margin, and above when the lower side would cross the bottom margin (both tests are
// strict: a panel that exactly reaches the margin stays). The frame is then clamped into the
// visible frame less the margins, the upper bound first, so content larger than the screen
// sits at the left or bottom margin and overflows right or up. The size is never changed.
Rect frame(Size contentSize, Point point, Rect screen, double gap, double margin);

} // namespace PanelGeometry
} // namespace quillora
