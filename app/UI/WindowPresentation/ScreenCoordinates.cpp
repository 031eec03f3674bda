/*
 * Converts by mirroring y at the primary screen's bottom edge and shifting x by its left edge. The
 * overloads without a primary look it up at call time, so their results follow the current screen
 * layout. Only toQt() rounds.
 */
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace quillora::app::ScreenCoordinates {

namespace {

QRect primaryGeometry() {
    // A missing application and one without a GUI both fail the cast and give an empty rectangle,
    // before a screen is asked for.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

int rounded(double value) {
    return static_cast<int>(std::lround(value));
}

} // namespace

QRect toQt(const Rect& rect, const QRect& primary) {
    const Rect r = rect.standardized();
    // Not QRect::bottom(), which is one less than y + height. On a 1920x1080 primary at 0,0 a
    // rectangle at y 200 with height 400 gets the Qt top 1080 - 200 - 400 = 480.
    const double bottom = primary.y() + primary.height();
    return QRect(rounded(r.x + primary.x()), rounded(bottom - r.y - r.height), rounded(r.width),
                 rounded(r.height));
}

Rect fromQt(const QRect& rect, const QRect& primary) {
    const double bottom = primary.y() + primary.height();
    return Rect(rect.x() - primary.x(), bottom - rect.y() - rect.height(), rect.width(),
                rect.height());
}

QPoint toQt(const Point& point, const QRect& primary) {
    const double bottom = primary.y() + primary.height();
    return QPoint(rounded(point.x + primary.x()), rounded(bottom - point.y));
}

Point fromQt(const QPoint& point, const QRect& primary) {
    const double bottom = primary.y() + primary.height();
    return Point{static_cast<double>(point.x() - primary.x()), bottom - point.y()};
}

QRect toQt(const Rect& rect) {
    return toQt(rect, primaryGeometry());
}
Rect fromQt(const QRect& rect) {
    return fromQt(rect, primaryGeometry());
}

QPoint toQt(const Point& point) {
    return toQt(point, primaryGeometry());
}
Point fromQt(const QPoint& point) {
    return fromQt(point, primaryGeometry());
}

std::vector<Rect> visibleFrames() {
    std::vector<Rect> frames;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return frames;
    const QRect primary = primaryGeometry();
    const QScreen* first = QGuiApplication::primaryScreen();
    // Flipped against the full geometry, not the available one: below a 40-pixel top panel, 1040
    // rows on a 1080 screen give y = 1080 - 40 - 1040 = 0.
    if (first) frames.push_back(fromQt(first->availableGeometry(), primary));
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != first) frames.push_back(fromQt(screen->availableGeometry(), primary));
    return frames;
}

} // namespace quillora::app::ScreenCoordinates
