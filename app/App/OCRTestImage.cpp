#include "app/App/OCRTestImage.hpp"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>

namespace quillora::app {

std::optional<std::string> OCRTestImage::png() {
    // One pixel per point: the recognition services take the image as a form field, and a
    // small file keeps that request small.
    constexpr int scale = 1;
    QImage image(260 * scale, 80 * scale, QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font;
        font.setPixelSize(30);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The origin is the baseline's start, 22 points above the bottom edge.
        painter.drawText(QPointF(16, 80 - 22), QString::fromUtf8(text));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return bytes.toStdString();
}

} // namespace quillora::app
