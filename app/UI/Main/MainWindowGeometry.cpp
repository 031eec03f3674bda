/*
 * Works out window heights and positions from plain numbers and y-up rectangles, without touching
 * a widget or keeping state. An empty optional is the answer for "nothing to apply": the caller
 * leaves the height alone, or places the window itself when no saved frame fits.
 */
#include "app/UI/Main/MainWindowGeometry.hpp"

#include "app/UI/WindowPresentation/RectText.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillora::app::MainWindowGeometry {

namespace {

// The comparisons are strict, so rectangles that merely share an edge do not meet.
bool intersects(const Rect& a, const Rect& b) {
    return a.spanX() > 0 && a.spanY() > 0 && b.spanX() > 0 && b.spanY() > 0 &&
           a.minX() < b.maxX() && a.maxX() > b.minX() && a.minY() < b.maxY() && a.maxY() > b.minY();
}

double clampInto(double value, double low, double high) {
    return std::max(std::min(value, high), low);
}

} // namespace

std::optional<double> fittedHeight(double currentHeight, double contentHeight,
                                   double viewportHeight, std::optional<double> visibleHeight) {
    // Written as negated comparisons so that NaN is turned away too.
    if (!(contentHeight > 0) || !(viewportHeight > 0)) return std::nullopt;
    // At 400 high with a viewport of 300, the chrome is 100, so content of 500 asks for 600.
    const double chrome = currentHeight - viewportHeight;
    double target = contentHeight + chrome;
    if (visibleHeight) {
        // The cap comes last and so beats the minimum: 400 visible gives 340, not 360.
        target = std::max(target, minimumFittedHeight);
        target = std::min(target, visibleHeightShare * *visibleHeight);
    } else {
        target = clampInto(target, minimumFittedHeight, screenlessMaximumHeight);
    }
    if (std::abs(currentHeight - target) <= heightTolerance) return std::nullopt;
    return target;
}

std::optional<double> resetHeight(double currentHeight) {
    if (std::abs(currentHeight - standardHeight) <= heightTolerance) return std::nullopt;
    return standardHeight;
}

Rect withHeightKeepingTop(const Rect& frame, double height) {
    const Rect f = frame.standardized();
    // With y up, the top is y + height: y 100 and height 400 become y 0 at height 500, top still
    // 500.
    return Rect(f.x, f.y + f.height - height, f.width, height);
}

std::optional<Rect> restoredFrame(const std::optional<std::string>& savedText,
                                  const std::vector<Rect>& visibleFrames) {
    if (!savedText) return std::nullopt;
    const Rect saved = RectText::parse(*savedText);
    if (!(saved.width > minimumSavedSide) || !(saved.height > minimumSavedSide))
        return std::nullopt;
    if (visibleFrames.empty()) return std::nullopt;

    // Sides above 100 leave more than 20 here after both insets.
    const Rect inner(saved.x + visibleInset, saved.y + visibleInset, saved.width - 2 * visibleInset,
                     saved.height - 2 * visibleInset);
    for (const Rect& screen : visibleFrames)
        if (intersects(inner, screen)) return saved;

    // Too little of it would show: the window opens centred instead, where the user sees it.
    return std::nullopt;
}

Point centredOrigin(Size size, const Rect& visibleFrame) {
    const Rect f = visibleFrame.standardized();
    return {f.x + f.width / 2 - size.width / 2, f.y + f.height / 2 - size.height / 2 + centreLift};
}

} // namespace quillora::app::MainWindowGeometry
