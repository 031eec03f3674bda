/*
 * Keeps lo at a size measured to fit and hi at one measured not to, so the lo returned at the end
 * is known to fit.
 */
#include "core/ImageTranslation/LayoutFit.hpp"

namespace quillora {

bool LayoutFit::fits(const Size& size, const Size& box, double tolerance) {
    return size.width <= box.width + tolerance && size.height <= box.height + tolerance;
}

double LayoutFit::maxFontSize(const Size& box, double minSize, double maxSize, double tolerance,
                              const std::function<Size(double)>& measure) {
    if (box.width <= 0 || box.height <= 0 || minSize > maxSize) return minSize;
    if (fits(measure(maxSize), box, fitTolerance)) return maxSize;
    if (!fits(measure(minSize), box, fitTolerance)) return minSize;
    double lo = minSize, hi = maxSize;
    // Needs a positive tolerance to end. From 10 to 20 with a tolerance of 1, four halvings leave
    // a gap of 0.625.
    while (hi - lo > tolerance) {
        const double mid = (lo + hi) / 2;
        if (fits(measure(mid), box, fitTolerance)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

} // namespace quillora
