#include "platform/graphics/BitmapImage.hpp"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cstring>

namespace quillora::platform::BitmapImage {

Bitmap fromQImage(const QImage& image) {
    if (image.isNull()) return {};
    constexpr QImage::Format rgba = QImage::Format_RGBA8888_Premultiplied;
    Bitmap bitmap(image.width(), image.height());
    if (image.format() == rgba) {
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(bitmap.pixel(0, y), image.constScanLine(y), bitmap.bytesPerRow());
        return bitmap;
    }
    // Qt converts a large image in parts on its global thread pool and waits for every part;
    // when the pool cannot start a thread (the address space or the process's threads used up)
    // that wait never ends. Bands of at most 64 KiB (or one row) are below the size Qt splits,
    // so each is converted here, on this thread, by the same converter.
    const qsizetype stride = image.bytesPerLine();
    const int bandRows = static_cast<int>(std::max<qsizetype>(1, (qsizetype(1) << 16) / stride));
    const QList<QRgb> colors = image.colorTable();
    for (int top = 0; top < image.height(); top += bandRows) {
        const int rows = std::min(bandRows, image.height() - top);
        QImage band(image.constScanLine(top), image.width(), rows, stride, image.format());
        if (!colors.isEmpty()) band.setColorTable(colors);
        const QImage converted = band.convertToFormat(rgba);
        if (converted.isNull()) return {}; // out of memory
        for (int y = 0; y < rows; ++y)
            std::memcpy(bitmap.pixel(0, top + y), converted.constScanLine(y), bitmap.bytesPerRow());
    }
    return bitmap;
}

QImage toQImage(const Bitmap& bitmap) {
    if (bitmap.isEmpty()) return {};
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < bitmap.height; ++y)
        std::memcpy(image.scanLine(y), bitmap.pixel(0, y), bitmap.bytesPerRow());
    return image;
}

std::optional<std::string> encodePNG(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return bytes.toStdString();
}

std::optional<std::string> encodePNG(const Bitmap& bitmap) {
    return encodePNG(toQImage(bitmap));
}

std::optional<QImage> decode(std::string_view bytes) {
    // Read in place: the bytes outlive the reader.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

} // namespace quillora::platform::BitmapImage
