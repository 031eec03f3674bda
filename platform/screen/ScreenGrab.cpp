/*
 * Grabs a screen as an image and cuts areas out of it. wholeScreen() stores the device pixel ratio
 * in the image, and crop() reads it back to turn points into pixels.
 */
#include "platform/screen/ScreenGrab.hpp"

#include <QPixmap>
#include <QScreen>

#include <cmath>
#include <limits>

namespace quillora::platform::ScreenGrab {

QImage wholeScreen(QScreen& screen) {
    // Window 0 is the desktop: the root window's part under this screen.
    QImage image = screen.grabWindow(0).toImage();
    if (image.isNull()) return {};
    image.setDevicePixelRatio(screen.devicePixelRatio());
    return image;
}

QImage crop(const QImage& screen, const QRectF& area) {
    if (screen.isNull()) return {};
    const double ratio = screen.devicePixelRatio();
    const double x = std::floor(area.x() * ratio), y = std::floor(area.y() * ratio);
    const double w = std::trunc(area.width() * ratio), h = std::trunc(area.height() * ratio);
    // Half the int range leaves room for adding an origin and a size: 1073741823 + 1073741823 =
    // 2147483646 still fits. The check must precede the casts, which are undefined for values
    // outside int.
    constexpr double limit = std::numeric_limits<int>::max() / 2;
    for (double v : {x, y, w, h})
        if (!std::isfinite(v) || std::abs(v) > limit) return {};
    const QRect wanted(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                       static_cast<int>(h));
    const QRect inside = wanted.intersected(screen.rect());
    if (inside.isEmpty()) return {};
    QImage part = screen.copy(inside);
    part.setDevicePixelRatio(ratio);
    return part;
}

} // namespace quillora::platform::ScreenGrab
