#pragma once

#include "core/Base/Geometry.hpp"

#include <QPoint>
#include <QRect>

#include <vector>

namespace quillora::app {

// The one place where stored, y-up screen geometry (origin at the bottom-left of the primary
// screen) meets Qt's y-down desktop coordinates (origin at the top-left).
namespace ScreenCoordinates {

// With `primary` the primary screen's geometry in Qt coordinates. A point converts like the
// origin of a rectangle of no size.
QRect toQt(const Rect& rect, const QRect& primary);
Rect fromQt(const QRect& rect, const QRect& primary);
QPoint toQt(const Point& point, const QRect& primary);
Point fromQt(const QPoint& point, const QRect& primary);

// The same against the running application's primary screen; the identity without one.
QRect toQt(const Rect& rect);
Rect fromQt(const QRect& rect);
QPoint toQt(const Point& point);
Point fromQt(const QPoint& point);

// The visible (available) frames of every screen, y-up, primary first.
std::vector<Rect> visibleFrames();

} // namespace ScreenCoordinates
} // namespace quillora::app
