/*
 * Cuts a still picture of a global rectangle out of a grab of one whole screen. capture() picks
 * the screen, turns the rectangle into that screen's top-left coordinates, grabs and then crops.
 * The two conversions undo each other for a rectangle with positive sides, and both need the frame
 * of the same screen.
 */
#include "app/Platform/Screenshot/ScreenCapturer.hpp"

#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "core/Logging/Log.hpp"
#include "platform/screen/ScreenGrab.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace quillora::app {
namespace {

// Strict comparisons: rectangles that merely share an edge do not meet. With a screen spanning x 0
// to 1920, a rectangle starting at 1920 belongs to the neighbour.
bool intersects(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

} // namespace

QScreen* ScreenCapturer::screenFor(const Rect& rect) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    for (QScreen* screen : QGuiApplication::screens())
        if (intersects(ScreenCoordinates::fromQt(screen->geometry()), rect)) return screen;
    return QGuiApplication::primaryScreen();
}

// Flips y by measuring from the frame's top to the rectangle's top edge: in a frame 1080 high
// starting at 0, a rectangle at y 100 with height 200 lands at 1080 - (100 + 200) = 780.
QRectF ScreenCapturer::onScreen(const Rect& rect, const Rect& frame) {
    const Rect r = rect.standardized();
    return QRectF(r.minX() - frame.minX(), frame.spanY() - ((r.minY() - frame.minY()) + r.spanY()),
                  r.spanX(), r.spanY());
}

Rect ScreenCapturer::fromScreen(const QRectF& local, const Rect& frame) {
    const QRectF r = local.normalized();
    return Rect(frame.minX() + r.x(), frame.minY() + frame.spanY() - (r.y() + r.height()),
                r.width(), r.height());
}

std::optional<QImage> ScreenCapturer::capture(const Rect& rect) {
    QScreen* screen = screenFor(rect);
    if (!screen) return std::nullopt;
    const QRectF area = onScreen(rect, ScreenCoordinates::fromQt(screen->geometry()));
    const QImage whole = platform::ScreenGrab::wholeScreen(*screen);
    if (whole.isNull()) {
        Log::capture().error("截图失败：%{public}s",
                             "无法读取屏幕 " + screen->name().toStdString());
        return std::nullopt;
    }
    QImage part = platform::ScreenGrab::crop(whole, area);
    // An empty crop is returned as absent without a log entry, unlike the failed grab above.
    if (part.isNull()) return std::nullopt;
    return part;
}

} // namespace quillora::app
