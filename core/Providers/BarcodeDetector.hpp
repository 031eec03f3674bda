#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/Base/Geometry.hpp"

#include <array>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The two-dimensional codes the screen and image flows read.
enum class BarcodeSymbology { qr, aztec, dataMatrix };

// One code found in an image.
struct DetectedBarcode {
    BarcodeSymbology symbology;
    std::string payload;
    // Where it stands, in the image's pixels (origin top-left, y down).
    Rect box;

    bool operator==(const DetectedBarcode&) const = default;
};

// Reads the text payloads of barcodes in a bitmap (ZXing in the platform layer).
// Implementations are safe to call from several threads at once; calls block for as long as
// the search takes (tens of milliseconds for a screen capture): run them off the interface
// thread.
class BarcodeDetector {
public:
    // What the OCR flows look for, in the order their payloads are listed.
    static constexpr std::array<BarcodeSymbology, 3> screenSymbologies = {
        BarcodeSymbology::qr, BarcodeSymbology::aztec, BarcodeSymbology::dataMatrix};

    virtual ~BarcodeDetector() = default;

    // The codes of `symbologies` in `image`: those of the first symbology first, each
    // symbology's codes top to bottom, then left to right. Codes without a payload and empty
    // payloads are left out; two codes with the same payload are both there. Nothing for an
    // empty image or once `stop` is requested. Never throws.
    virtual std::vector<DetectedBarcode> detectCodes(const Bitmap& image,
                                                     std::span<const BarcodeSymbology> symbologies,
                                                     std::stop_token stop = {}) const = 0;

    // The payloads of detectCodes, in its order.
    std::vector<std::string> detect(const Bitmap& image,
                                    std::span<const BarcodeSymbology> symbologies,
                                    std::stop_token stop = {}) const;

    // The image with every code (and its quiet zone) painted white: text recognition reads a
    // code's modules as strings of junk characters otherwise.
    static Bitmap withCodesBlanked(const Bitmap& image, const std::vector<DetectedBarcode>& codes);
};

} // namespace quillora
