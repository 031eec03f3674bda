#pragma once

#include <QImage>
#include <QRectF>

class QScreen;

namespace quillora::platform {

// Pictures of the screen on X11, taken from the root window with QScreen::grabWindow. A grab
// of the root never holds the mouse pointer (the X server draws it apart), needs no permission
// and no compositor, and includes every window, this program's own among them.
namespace ScreenGrab {

// The whole of `screen` in device pixels, its device pixel ratio set; null when the grab fails.
QImage wholeScreen(QScreen& screen);

// The part of a whole-screen image under `area`, given in points from the screen's top-left
// corner: it starts at the pixel the area's origin falls in and is the area's size times the
// image's device pixel ratio, cut toward zero (300.7 x 100.2 points at ratio 2 are 601 x 200
// pixels), clipped to the image. Null when nothing is left or the area is not finite.
QImage crop(const QImage& screen, const QRectF& area);

} // namespace ScreenGrab
} // namespace quillora::platform
