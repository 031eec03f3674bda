// Qt images into the core's bitmaps: the pixels Qt's own conversion gives, converted on the
// calling thread whatever Qt's thread pool can do.
#include "platform/graphics/BitmapImage.hpp"

#include <QColor>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace quillora;

namespace {

using namespace std::chrono_literals;

// What Qt's conversion of the whole image gives, row by row.
Bitmap byQt(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    Bitmap bitmap(rgba.width(), rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(bitmap.pixel(0, y), rgba.constScanLine(y), bitmap.bytesPerRow());
    return bitmap;
}

// Noise in every channel, alpha included, with 16 bits of precision where the format keeps it.
QImage noise(int width, int height, QImage::Format format) {
    std::uint32_t seed = 2463534242u;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    QImage image(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = next(), b = next();
            image.setPixelColor(x, y, QColor::fromRgba64(a & 0xffff, a >> 16, b & 0xffff, b >> 16));
        }
    return image.convertToFormat(format);
}

QImage indexed(int width, int height) {
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> colors;
    for (int i = 0; i < 256; ++i)
        colors.push_back(qRgba((i * 37) % 256, (i * 91) % 256, (i * 13) % 256, (i * 53) % 256));
    image.setColorTable(colors);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, static_cast<uint>((x * 7 + y * 31) % 256));
    return image;
}

// Pixel for pixel what Qt's conversion of the whole image gives: for the formats decoders
// hand over, over several bands with a short last one, and for a row wider than a band.
TEST(BitmapImage, fromQImageGivesTheSamePixelsAsQtsConversion) {
    struct Case {
        std::string name;
        QImage image;
    };
    const std::vector<Case> cases = {
        {"RGB32", noise(1283, 301, QImage::Format_RGB32)},
        {"ARGB32", noise(1283, 301, QImage::Format_ARGB32)},
        {"ARGB32 premultiplied", noise(1283, 301, QImage::Format_ARGB32_Premultiplied)},
        {"RGBA8888 premultiplied", noise(1283, 301, QImage::Format_RGBA8888_Premultiplied)},
        {"RGB888", noise(1283, 301, QImage::Format_RGB888)},
        {"grayscale", noise(1283, 301, QImage::Format_Grayscale8)},
        {"16-bit grayscale", noise(1283, 301, QImage::Format_Grayscale16)},
        {"16-bit RGBA", noise(1283, 301, QImage::Format_RGBA64)},
        {"16-bit RGBA premultiplied", noise(1283, 301, QImage::Format_RGBA64_Premultiplied)},
        {"indexed", indexed(1283, 301)},
        {"one bit", noise(1283, 301, QImage::Format_RGB32)
                        .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)},
        {"a row wider than a band", noise(20011, 3, QImage::Format_ARGB32)},
        {"a single pixel", noise(1, 1, QImage::Format_ARGB32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.image.isNull());
        const Bitmap converted = platform::BitmapImage::fromQImage(c.image);
        EXPECT_EQ(converted.width, c.image.width());
        EXPECT_EQ(converted.height, c.image.height());
        EXPECT_TRUE(converted == byQt(c.image)) << "the pixels differ";
    }
    EXPECT_TRUE(platform::BitmapImage::fromQImage(QImage()).isEmpty());
}

// Holds every thread of Qt's global pool until let go, as a pool that cannot start threads
// holds the work given to it.
class PoolHolder {
public:
    PoolHolder() : pool_(QThreadPool::globalInstance()), threads_(pool_->maxThreadCount()) {
        pool_->setMaxThreadCount(1);
        pool_->start([this] {
            started_.set_value();
            release_.get_future().wait();
        });
        started_.get_future().wait();
    }
    ~PoolHolder() {
        letGo();
        pool_->waitForDone();
        pool_->setMaxThreadCount(threads_);
    }
    void letGo() {
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    QThreadPool* pool_;
    int threads_;
    std::promise<void> started_, release_;
    bool released_ = false;
};

// A photo-sized image is converted while Qt's pool has no thread to give: the conversion does
// not wait for the pool.
TEST(BitmapImage, fromQImageDoesNotWaitForQtsThreadPool) {
    const QImage photo = noise(2000, 1500, QImage::Format_ARGB32);
    const Bitmap expected = byQt(photo);
    PoolHolder held;
    std::packaged_task<Bitmap()> convert(
        [&photo] { return platform::BitmapImage::fromQImage(photo); });
    std::future<Bitmap> converted = convert.get_future();
    std::thread converter(std::move(convert));
    const bool done = converted.wait_for(20s) == std::future_status::ready;
    held.letGo(); // a conversion that waits for the pool ends now
    converter.join();
    EXPECT_TRUE(done) << "the conversion waited for Qt's thread pool";
    EXPECT_TRUE(converted.get() == expected);
}

} // namespace
