#include "platform/graphics/BitmapImage.hpp"

#include <QBuffer>
#include <QImageReader>

#include <cstring>

namespace quillora::platform::BitmapImage {

Bitmap fromQImage(const QImage& image) {
    if (image.isNull()) return {};
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    Bitmap bitmap(rgba.width(), rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(bitmap.pixel(0, y), rgba.constScanLine(y), bitmap.bytesPerRow());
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
