/*
 * Draws lines of text at known places and compares boxes with them, which gives recognition tests
 * a reference. Each line is measured with the font it was drawn in, and its y-down pixel box is
 * then flipped and scaled for a comparison with slack.
 */
#include "tests/platform/vision/RenderedText.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <memory>

namespace quillora::test {

void ensureGuiApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "vision_tests";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

QImage renderLines(std::vector<DrawnLine>& lines, int width, int height) {
    ensureGuiApplication();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    for (DrawnLine& line : lines) {
        QFont font;
        font.setPixelSize(line.pixelSize);
        painter.setFont(font);
        painter.drawText(line.baseline, line.text);
        line.ink = QFontMetrics(font).tightBoundingRect(line.text).translated(line.baseline);
    }
    return image;
}

Rect normalisedYUp(const QRect& pixels, const QSize& image) {
    const double w = image.width(), h = image.height();
    // In an image 100 high, top 10 and height 20 give y = 1 - 30/100 = 0.7. QRect::bottom() would
    // be one pixel short.
    return Rect(pixels.left() / w, 1.0 - (pixels.top() + pixels.height()) / h, pixels.width() / w,
                pixels.height() / h);
}

bool containsWithSlack(const Rect& outer, const Rect& inner, double slackX, double slackY) {
    return outer.minX() <= inner.minX() + slackX && outer.maxX() >= inner.maxX() - slackX &&
           outer.minY() <= inner.minY() + slackY && outer.maxY() >= inner.maxY() - slackY;
}

} // namespace quillora::test
