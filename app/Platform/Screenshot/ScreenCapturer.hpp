#pragma once

#include "core/Base/Geometry.hpp"

#include <QImage>
#include <QRectF>

#include <optional>

class QScreen;

namespace quillora::app {

// A still image of one rectangle of the screen, for the OCR and screenshot flows and the
// documentation captures. Rectangles are global points, y up from the bottom-left corner of
// the primary screen, as the selection overlay hands them over. Interface thread only.
struct ScreenCapturer {
    // The screen the rectangle is taken from: the first, in the system's order, whose frame it
    // intersects; else the primary screen; null without screens.
    static QScreen* screenFor(const Rect& rect);
    // The rectangle in points from the top-left corner of the screen whose y-up frame is
    // `frame` (fractions kept).
    static QRectF onScreen(const Rect& rect, const Rect& frame);
    // The inverse: a rectangle in points from that screen's top-left corner, as a global y-up
    // rectangle.
    static Rect fromScreen(const QRectF& local, const Rect& frame);

    // The pixels under `rect` from one screen, at that screen's device pixel ratio (the size is
    // the rectangle's times the ratio, cut toward zero), without the mouse pointer. Absent
    // without a screen, for a rectangle off that screen or not finite, or when the grab fails,
    // which is logged ("截图失败：…", capture logger, error level).
    static std::optional<QImage> capture(const Rect& rect);
};

} // namespace quillora::app
