#pragma once

#include "core/Base/Bitmap.hpp"

#include <array>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The two-dimensional codes the screen and image flows read.
enum class BarcodeSymbology { qr, aztec, dataMatrix };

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

    // The payloads of the codes of `symbologies` in `image`: those of the first symbology
    // first, each symbology's codes top to bottom, then left to right. Codes without a payload
    // and empty payloads are left out; two codes with the same payload give it twice. Nothing
    // for an empty image or once `stop` is requested. Never throws.
    virtual std::vector<std::string> detect(const Bitmap& image,
                                            std::span<const BarcodeSymbology> symbologies,
                                            std::stop_token stop = {}) const = 0;
};

} // namespace quillora
