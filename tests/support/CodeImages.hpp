#pragma once

// Header-only: the test binaries that include it link ZXing and Qt Gui themselves.
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QImage>
#include <QPainter>

#include <string>

namespace quillora::test {

// A code made by ZXing's own writer (UTF-8, a quiet zone of two modules), black on white,
// `size` pixels square or as near as the symbol's module count allows.
inline QImage codeImage(ZXing::BarcodeFormat format, const std::string& payload, int size) {
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(format)
                                        .setEncoding(ZXing::CharacterSet::UTF8)
                                        .setMargin(2)
                                        .encode(payload, size, size);
    QImage image(matrix.width(), matrix.height(), QImage::Format_RGB32);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

// The same drawn into `painter` with its top-left corner at `at`.
inline void drawCode(QPainter& painter, ZXing::BarcodeFormat format, const std::string& payload,
                     int size, QPoint at) {
    painter.drawImage(at, codeImage(format, payload, size));
}

} // namespace quillora::test
