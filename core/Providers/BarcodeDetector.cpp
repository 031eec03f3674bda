/*
 * Offers two helpers around code detection: one reduces the detected codes to their payloads, the
 * other paints given codes white in a copy of the image.
 */
#include "core/Providers/BarcodeDetector.hpp"

#include <algorithm>
#include <cmath>

namespace quillora {

std::vector<std::string> BarcodeDetector::detect(const Bitmap& image,
                                                 std::span<const BarcodeSymbology> symbologies,
                                                 std::stop_token stop) const {
    std::vector<std::string> payloads;
    // The returned vector lives until the loop ends, so its payloads can be moved out; they keep
    // the order of detection.
    for (DetectedBarcode& code : detectCodes(image, symbologies, stop))
        payloads.push_back(std::move(code.payload));
    return payloads;
}

Bitmap BarcodeDetector::withCodesBlanked(const Bitmap& image,
                                         const std::vector<DetectedBarcode>& codes) {
    Bitmap out = image;
    for (const DetectedBarcode& code : codes) {
        const Rect box = code.box.standardized();
        // The quiet zone around a code is four modules; a tenth of its side covers it.
        const double margin = std::max(4.0, 0.1 * std::max(box.width, box.height));
        // Edges round outwards and are then clamped to the image. A 100 by 100 box from x 20 to
        // 120 has a margin of 10, giving 10 and 130; in an image 125 wide the right edge stops at
        // 125.
        const int x0 = std::clamp(static_cast<int>(std::floor(box.minX() - margin)), 0, out.width);
        const int y0 = std::clamp(static_cast<int>(std::floor(box.minY() - margin)), 0, out.height);
        const int x1 = std::clamp(static_cast<int>(std::ceil(box.maxX() + margin)), 0, out.width);
        const int y1 = std::clamp(static_cast<int>(std::ceil(box.maxY() + margin)), 0, out.height);
        // The right and bottom edges are exclusive, and a box far off the left side gives 0 for
        // both x edges, so nothing is filled.
        for (int y = y0; y < y1; ++y)
            std::fill(out.pixel(x0, y), out.pixel(x0, y) + 4 * static_cast<std::size_t>(x1 - x0),
                      std::uint8_t{255});
    }
    return out;
}

} // namespace quillora
