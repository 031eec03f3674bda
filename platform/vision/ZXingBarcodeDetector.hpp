#pragma once

// Threads: one call splits its crop scans into a few batches run on a WorkerPool and waits for
// them. The batches only read the call's own images (made before they start and not changed
// while they run) and each returns its findings as its own value, so they share nothing
// writable. Waiting on a batch that no pool thread has taken yet runs it on the waiting
// thread (PoolFuture), so a call made from a pool thread of that same pool cannot deadlock it,
// however few threads it has. No lock is held anywhere.

#include "core/Base/WorkerPool.hpp"
#include "core/Providers/BarcodeDetector.hpp"

namespace quillora::platform {

// Barcodes with ZXing-cpp 1.4.
//
// ZXing finds QR codes anywhere in an image, but its Aztec detector starts from the image
// centre and its Data Matrix detector from the centre row, so both miss codes elsewhere (a
// code beside text in a screen capture). After one pass over the whole image, Aztec codes are
// therefore looked for in 320-pixel crops centred every 32 pixels, and Data Matrix codes in
// full-width strips centred every 12 pixels, skipping places without any contrast; the same
// on the image halved and quartered, for codes too large for a crop. Finds of one code in
// several crops count once.
class ZXingBarcodeDetector final : public BarcodeDetector {
public:
    // `pool` runs the crop scans (borrowed; it outlives the detector); null runs them on the
    // calling thread.
    explicit ZXingBarcodeDetector(WorkerPool* pool = &WorkerPool::shared());

    std::vector<DetectedBarcode> detectCodes(const Bitmap& image,
                                             std::span<const BarcodeSymbology> symbologies,
                                             std::stop_token stop = {}) const override;

private:
    WorkerPool* pool_;
};

} // namespace quillora::platform
