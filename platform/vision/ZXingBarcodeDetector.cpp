#include "platform/vision/ZXingBarcodeDetector.hpp"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace quillora::platform {
namespace {

// Crops for Aztec codes: the detector finds a code when the crop's centre lies within about a
// third of the code's size from the code's own centre, and the crop holds the whole code.
constexpr int kAztecCrop = 320;
constexpr int kAztecStep = 32;
// Strips for Data Matrix codes: found when the strip's centre row lies within about 8 pixels
// of the code's middle row.
constexpr int kStripHeight = 320;
constexpr int kStripStep = 12;
// The image halved this many times at most, for codes larger than a crop.
constexpr int kLevels = 3;
// A place counts as holding something when its 16-pixel block spans this much brightness.
constexpr int kBlock = 16;
constexpr int kContrast = 48;
// Scans are handed to the pool in about this many batches per pool thread.
constexpr std::size_t kBatchesPerThread = 2;

struct Gray {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Gray() = default;
    Gray(int w, int h, std::uint8_t fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const std::uint8_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * width;
    }
};

// Brightness over white: transparent parts of an image file are background, not black.
Gray luminance(const Bitmap& image) {
    Gray gray(image.width, image.height, 255);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* source = image.pixel(0, y);
        std::uint8_t* target = gray.row(y);
        for (int x = 0; x < image.width; ++x, source += 4) {
            const int white = 255 - source[3];
            const int r = std::min(255, source[0] + white);
            const int g = std::min(255, source[1] + white);
            const int b = std::min(255, source[2] + white);
            target[x] = static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
        }
    }
    return gray;
}

Gray halved(const Gray& image) {
    Gray half(image.width / 2, image.height / 2, 255);
    for (int y = 0; y < half.height; ++y) {
        const std::uint8_t* a = image.row(2 * y);
        const std::uint8_t* b = image.row(2 * y + 1);
        std::uint8_t* target = half.row(y);
        for (int x = 0; x < half.width; ++x)
            target[x] =
                static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) / 4);
    }
    return half;
}

// The image on white with `mx` columns and `my` rows added on each side: every place of the
// image can then be a crop's centre, codes at its edges included.
Gray padded(const Gray& image, int mx, int my) {
    Gray out(image.width + 2 * mx, image.height + 2 * my, 255);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(image.row(y), image.width, out.row(y + my) + mx);
    return out;
}

// Which 16-pixel blocks hold any contrast.
class ContrastMap {
public:
    explicit ContrastMap(const Gray& image)
        : columns_((image.width + kBlock - 1) / kBlock),
          rows_((image.height + kBlock - 1) / kBlock),
          marked_(static_cast<std::size_t>(columns_) * rows_, false) {
        std::vector<std::uint8_t> low(marked_.size(), 255), high(marked_.size(), 0);
        for (int y = 0; y < image.height; ++y) {
            const std::uint8_t* line = image.row(y);
            const std::size_t base = static_cast<std::size_t>(y / kBlock) * columns_;
            for (int x = 0; x < image.width; ++x) {
                const std::size_t i = base + x / kBlock;
                low[i] = std::min(low[i], line[x]);
                high[i] = std::max(high[i], line[x]);
            }
        }
        for (std::size_t i = 0; i < marked_.size(); ++i)
            marked_[i] = high[i] - low[i] >= kContrast;
    }

    // Whether any block that meets the rectangle holds contrast.
    bool any(int x0, int y0, int x1, int y1) const {
        const int c0 = std::max(0, x0 / kBlock), c1 = std::min(columns_ - 1, x1 / kBlock);
        const int r0 = std::max(0, y0 / kBlock), r1 = std::min(rows_ - 1, y1 / kBlock);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                if (marked_[static_cast<std::size_t>(r) * columns_ + c]) return true;
        return false;
    }

private:
    int columns_;
    int rows_;
    std::vector<bool> marked_;
};

struct Found {
    BarcodeSymbology symbology;
    std::string text;
    // In the original image's pixels.
    double top = 0, left = 0, right = 0, bottom = 0, centreX = 0, centreY = 0, size = 0;
};

std::optional<BarcodeSymbology> symbologyOf(ZXing::BarcodeFormat format) {
    switch (format) {
    case ZXing::BarcodeFormat::QRCode:
        return BarcodeSymbology::qr;
    case ZXing::BarcodeFormat::Aztec:
        return BarcodeSymbology::aztec;
    case ZXing::BarcodeFormat::DataMatrix:
        return BarcodeSymbology::dataMatrix;
    default:
        return std::nullopt;
    }
}

ZXing::BarcodeFormat formatOf(BarcodeSymbology symbology) {
    switch (symbology) {
    case BarcodeSymbology::qr:
        return ZXing::BarcodeFormat::QRCode;
    case BarcodeSymbology::aztec:
        return ZXing::BarcodeFormat::Aztec;
    case BarcodeSymbology::dataMatrix:
        return ZXing::BarcodeFormat::DataMatrix;
    }
    return ZXing::BarcodeFormat::None;
}

// A result found in a view whose (0, 0) lies at (originX, originY) of an image `scale` times
// smaller than the original.
std::optional<Found> found(const ZXing::Result& result, double originX, double originY,
                           double scale) {
    if (!result.isValid()) return std::nullopt;
    auto symbology = symbologyOf(result.format());
    std::string text = result.text();
    if (!symbology || text.empty()) return std::nullopt;
    const auto& q = result.position();
    const ZXing::PointI corners[] = {q.topLeft(), q.topRight(), q.bottomRight(), q.bottomLeft()};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const auto& p : corners) {
        minX = std::min<double>(minX, p.x);
        maxX = std::max<double>(maxX, p.x);
        minY = std::min<double>(minY, p.y);
        maxY = std::max<double>(maxY, p.y);
    }
    Found f{*symbology, std::move(text)};
    f.left = (originX + minX) * scale;
    f.top = (originY + minY) * scale;
    f.right = (originX + maxX + 1) * scale;
    f.bottom = (originY + maxY + 1) * scale;
    f.centreX = (originX + (minX + maxX) / 2) * scale;
    f.centreY = (originY + (minY + maxY) / 2) * scale;
    f.size = std::max(maxX - minX, maxY - minY) * scale;
    return f;
}

ZXing::ImageView view(const Gray& image, int x, int y, int w, int h) {
    return ZXing::ImageView(image.row(y) + x, w, h, ZXing::ImageFormat::Lum, image.width);
}

// One scan of one level: a crop (Aztec) or a strip (Data Matrix) at a position of the padded
// image.
struct Scan {
    const Gray* image; // padded level image
    int x, y, width, height;
    double originX, originY; // of the crop in the unpadded level image
    double scale;
    ZXing::BarcodeFormat format;
};

std::vector<Found> runScans(const std::vector<Scan>& scans, std::size_t begin, std::size_t end,
                            std::stop_token stop) {
    std::vector<Found> out;
    for (std::size_t i = begin; i < end && !stop.stop_requested(); ++i) {
        const Scan& s = scans[i];
        ZXing::DecodeHints hints;
        hints.setFormats(s.format);
        hints.setTryRotate(false);
        if (auto f = found(ZXing::ReadBarcode(view(*s.image, s.x, s.y, s.width, s.height), hints),
                           s.originX, s.originY, s.scale))
            out.push_back(std::move(*f));
    }
    return out;
}

// The same code read again (another crop, another level): same kind, same text, centres
// closer than half its size.
bool sameCode(const Found& a, const Found& b) {
    const double reach = std::max(a.size, b.size) / 2;
    return a.symbology == b.symbology && a.text == b.text &&
           std::abs(a.centreX - b.centreX) <= reach && std::abs(a.centreY - b.centreY) <= reach;
}

} // namespace

ZXingBarcodeDetector::ZXingBarcodeDetector(WorkerPool* pool) : pool_(pool) {}

std::vector<DetectedBarcode>
ZXingBarcodeDetector::detectCodes(const Bitmap& image,
                                  std::span<const BarcodeSymbology> symbologies,
                                  std::stop_token stop) const {
    if (image.isEmpty() || symbologies.empty() || stop.stop_requested()) return {};
    const auto wants = [&](BarcodeSymbology s) {
        return std::find(symbologies.begin(), symbologies.end(), s) != symbologies.end();
    };
    const Gray gray = luminance(image);

    std::vector<Found> all;
    {
        ZXing::BarcodeFormats formats;
        for (BarcodeSymbology s : symbologies)
            formats |= formatOf(s);
        ZXing::DecodeHints hints;
        hints.setFormats(formats);
        for (const ZXing::Result& r :
             ZXing::ReadBarcodes(view(gray, 0, 0, gray.width, gray.height), hints))
            if (auto f = found(r, 0, 0, 1)) all.push_back(std::move(*f));
    }

    // The levels and their padded forms live until every scan of them has ended.
    std::vector<Gray> levels;
    levels.push_back(gray);
    while (static_cast<int>(levels.size()) < kLevels && levels.back().width >= 2 * kAztecStep * 2 &&
           levels.back().height >= 2 * kAztecStep * 2)
        levels.push_back(halved(levels.back()));
    std::vector<Gray> aztecPads, stripPads;
    std::vector<ContrastMap> contrast;
    aztecPads.reserve(levels.size());
    stripPads.reserve(levels.size());
    contrast.reserve(levels.size());

    std::vector<Scan> scans;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const Gray& level = levels[k];
        const double scale = std::pow(2.0, static_cast<double>(k));
        contrast.emplace_back(level);
        const ContrastMap& map = contrast.back();
        if (wants(BarcodeSymbology::aztec)) {
            aztecPads.push_back(padded(level, kAztecCrop / 2, kAztecCrop / 2));
            const Gray& pad = aztecPads.back();
            for (int cy = kAztecStep / 2; cy < level.height; cy += kAztecStep)
                for (int cx = kAztecStep / 2; cx < level.width; cx += kAztecStep) {
                    // The code's centre must be near the crop's: nothing there, no code.
                    if (!map.any(cx - kAztecStep, cy - kAztecStep, cx + kAztecStep,
                                 cy + kAztecStep))
                        continue;
                    scans.push_back({&pad, cx, cy, kAztecCrop, kAztecCrop,
                                     static_cast<double>(cx - kAztecCrop / 2),
                                     static_cast<double>(cy - kAztecCrop / 2), scale,
                                     ZXing::BarcodeFormat::Aztec});
                }
        }
        if (wants(BarcodeSymbology::dataMatrix)) {
            constexpr int side = kBlock;
            stripPads.push_back(padded(level, side, kStripHeight / 2));
            const Gray& pad = stripPads.back();
            for (int cy = kStripStep / 2; cy < level.height; cy += kStripStep) {
                if (!map.any(0, cy - kStripStep, level.width - 1, cy + kStripStep)) continue;
                scans.push_back({&pad, 0, cy, pad.width, kStripHeight, -side,
                                 static_cast<double>(cy - kStripHeight / 2), scale,
                                 ZXing::BarcodeFormat::DataMatrix});
            }
        }
    }

    if (!pool_ || scans.size() < 8) {
        auto more = runScans(scans, 0, scans.size(), stop);
        std::move(more.begin(), more.end(), std::back_inserter(all));
    } else {
        const std::size_t batches = std::min(
            scans.size(), std::max<std::size_t>(1, pool_->threadCount() * kBatchesPerThread));
        std::vector<PoolFuture<std::vector<Found>>> pending;
        for (std::size_t b = 0; b < batches; ++b) {
            const std::size_t begin = scans.size() * b / batches;
            const std::size_t end = scans.size() * (b + 1) / batches;
            pending.push_back(pool_->submit(
                [&scans, begin, end, stop] { return runScans(scans, begin, end, stop); }));
        }
        for (const auto& batch : pending) {
            std::vector<Found> more = batch.get();
            std::move(more.begin(), more.end(), std::back_inserter(all));
        }
    }
    if (stop.stop_requested()) return {};

    std::vector<Found> codes;
    for (Found& f : all)
        if (std::none_of(codes.begin(), codes.end(),
                         [&](const Found& c) { return sameCode(c, f); }))
            codes.push_back(std::move(f));
    std::vector<DetectedBarcode> ordered;
    for (BarcodeSymbology s : symbologies) {
        std::vector<const Found*> ofKind;
        for (const Found& c : codes)
            if (c.symbology == s) ofKind.push_back(&c);
        std::stable_sort(ofKind.begin(), ofKind.end(), [](const Found* a, const Found* b) {
            return a->top != b->top ? a->top < b->top : a->left < b->left;
        });
        for (const Found* c : ofKind)
            ordered.push_back({c->symbology, c->text,
                               Rect(c->left, c->top, c->right - c->left, c->bottom - c->top)});
        // A symbology asked for twice is listed once.
        codes.erase(std::remove_if(codes.begin(), codes.end(),
                                   [s](const Found& c) { return c.symbology == s; }),
                    codes.end());
    }
    return ordered;
}

} // namespace quillora::platform
