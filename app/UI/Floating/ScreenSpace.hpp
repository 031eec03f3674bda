#pragma once

#include "core/Base/Geometry.hpp"

#include <QPoint>
#include <QRect>

namespace quillora::app::ScreenSpace {

// Between the desktop's y-up points (origin at the bottom-left of the primary screen, as
// the placement rules use them) and Qt's y-down global coordinates. `primaryHeight` is the
// height of the primary screen's geometry.
inline Point fromQt(QPoint point, int primaryHeight) {
    return {static_cast<double>(point.x()), static_cast<double>(primaryHeight - point.y())};
}
inline Rect fromQt(const QRect& rect, int primaryHeight) {
    return {static_cast<double>(rect.x()),
            static_cast<double>(primaryHeight - (rect.y() + rect.height())),
            static_cast<double>(rect.width()), static_cast<double>(rect.height())};
}
inline QRect toQt(const Rect& rect, int primaryHeight) {
    const Rect r = rect.standardized();
    return {static_cast<int>(r.x), static_cast<int>(primaryHeight - (r.y + r.height)),
            static_cast<int>(r.width), static_cast<int>(r.height)};
}

} // namespace quillora::app::ScreenSpace
