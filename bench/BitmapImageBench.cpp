// Turning a Qt image into the core's bitmap (BitmapImage::fromQImage), which every screenshot
// and every image file pays before it is recognised: band by band on the calling thread, against
// Qt's conversion of the whole image, which splits a large one over its thread pool. Sizes: a
// 2560 x 1440 screen capture (RGB32, as the capturer gives it) and a 5700 x 5700 photo (RGB32,
// as the JPEG reader gives it, and ARGB32, as a PNG with alpha gives it). The counter "MB/s" is
// of source pixels.
#include "platform/graphics/BitmapImage.hpp"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

using namespace quillora;

namespace {

QImage picture(int width, int height, QImage::Format format) {
    QImage image(width, height, QImage::Format_ARGB32);
    std::uint32_t seed = 88172645u;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            row[x] = seed;
        }
    }
    return image.convertToFormat(format);
}

void bandByBand(benchmark::State& state, int width, int height, QImage::Format format) {
    const QImage image = picture(width, height, format);
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::BitmapImage::fromQImage(image));
    state.SetBytesProcessed(state.iterations() * image.sizeInBytes());
}

void wholeByQt(benchmark::State& state, int width, int height, QImage::Format format) {
    const QImage image = picture(width, height, format);
    for (auto _ : state) {
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        Bitmap bitmap(rgba.width(), rgba.height());
        for (int y = 0; y < rgba.height(); ++y)
            std::memcpy(bitmap.pixel(0, y), rgba.constScanLine(y), bitmap.bytesPerRow());
        benchmark::DoNotOptimize(bitmap);
    }
    state.SetBytesProcessed(state.iterations() * image.sizeInBytes());
}

BENCHMARK_CAPTURE(bandByBand, screen_RGB32, 2560, 1440, QImage::Format_RGB32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wholeByQt, screen_RGB32, 2560, 1440, QImage::Format_RGB32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandByBand, photo_RGB32, 5700, 5700, QImage::Format_RGB32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wholeByQt, photo_RGB32, 5700, 5700, QImage::Format_RGB32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bandByBand, photo_ARGB32, 5700, 5700, QImage::Format_ARGB32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wholeByQt, photo_ARGB32, 5700, 5700, QImage::Format_ARGB32)
    ->Unit(benchmark::kMillisecond);

} // namespace
