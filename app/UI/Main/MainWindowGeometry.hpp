#pragma once

#include "core/Base/Geometry.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillora::app {

// The main window's frame rules, in y-up screen points, apart from any window so that they
// can be checked on screens the test machine does not have.
namespace MainWindowGeometry {

inline constexpr Size defaultSize{420, 400};
inline constexpr double standardHeight = 400;
inline constexpr double minimumFittedHeight = 360;
inline constexpr double visibleHeightShare = 0.85;
// The cap when no screen is known at all.
inline constexpr double screenlessMaximumHeight = 680;
// Height changes this small are not worth a resize (and the move it causes).
inline constexpr double heightTolerance = 2;
// A saved frame counts as visible only when a screen shows more than its outer band.
inline constexpr double visibleInset = 40;
inline constexpr double minimumSavedSide = 100;
// A centred window sits this far above the middle of the screen.
inline constexpr double centreLift = 40;

// The height that fits `contentHeight` of results into a window now `currentHeight` high
// whose results viewport is `viewportHeight` high; everything else of the window keeps its
// height. At least the minimum, at most the share of the visible height (the cap wins on a
// very low screen); without a screen between the minimum and the fixed cap. Absent when
// nothing should change: a zero or negative content or viewport height, or a target within
// the tolerance of the current height.
std::optional<double> fittedHeight(double currentHeight, double contentHeight,
                                   double viewportHeight, std::optional<double> visibleHeight);

// The standard height, or absent when the window is already within the tolerance of it.
std::optional<double> resetHeight(double currentHeight);

// `frame` with the new height and the same x, width and top edge.
Rect withHeightKeepingTop(const Rect& frame, double height);

// The saved frame a window restores onto screens with these visible frames (the primary
// first): the saved frame itself when some screen shows part of it more than its outer band
// inside its edges. Absent for a missing or unreadable text, a side of at most the minimum,
// a frame no screen shows enough of, or no screen at all: the caller centres the window
// then, so it never comes back where the user cannot reach it.
std::optional<Rect> restoredFrame(const std::optional<std::string>& savedText,
                                  const std::vector<Rect>& visibleFrames);

// The origin of a window of `size` centred on `visibleFrame`, lifted above the middle.
Point centredOrigin(Size size, const Rect& visibleFrame);

} // namespace MainWindowGeometry
} // namespace quillora::app
