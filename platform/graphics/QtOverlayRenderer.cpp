/*
 * Lays text out with QTextLayout and paints it straight into a bitmap's pixels. Measuring and
 * painting both go through layOut, so a size reported for a text comes from the same wrapping that
 * is later drawn. The two public render methods hand their bitmap to draw and differ only in the
 * flag that puts a rounded label behind the text. Items are painted in vector order, so a later
 * one covers an earlier one where they overlap.
 */
#include "platform/graphics/QtOverlayRenderer.hpp"

#include "core/ImageTranslation/LayoutFit.hpp"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace quillora::platform {

namespace {

// At 72 dots per inch a point is a pixel, so font sizes and layout widths are image pixels.
constexpr int dotsPerMeterAt72DPI = 2835;

QFont fontFor(const std::string& name, double pixelSize) {
    QFont font(QString::fromStdString(name));
    // Fractional sizes survive here; setPixelSize takes an int and would lose them.
    font.setPointSizeF(pixelSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A device whose metrics the layout follows: 72 dpi.
const QPaintDevice& layoutDevice() {
    // One device per thread, so concurrent layouts share no paint device.
    thread_local QImage device = [] {
        QImage image(1, 1, QImage::Format_RGBA8888_Premultiplied);
        // 2835 × 0.0254 is 72.009, which Qt rounds to 72 dpi.
        image.setDotsPerMeterX(dotsPerMeterAt72DPI);
        image.setDotsPerMeterY(dotsPerMeterAt72DPI);
        return image;
    }();
    return device;
}

struct Laidout {
    // Owns the lines; positions are from the layout's top-left corner.
    std::unique_ptr<QTextLayout> layout;
    // The width is that of the widest line, not the wrapping limit; the height is the sum of the
    // line heights.
    Size size;
};

Laidout layOut(const std::string& text, double fontSize, double maxWidth,
               const std::string& fontName) {
    Laidout out;
    out.layout =
        std::make_unique<QTextLayout>(QString::fromStdString(text), fontFor(fontName, fontSize),
                                      const_cast<QPaintDevice*>(&layoutDevice()));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    out.layout->setTextOption(option);
    // A zero or negative maxWidth means no wrapping limit.
    const double lineWidth = maxWidth > 0 ? maxWidth : std::numeric_limits<float>::max() / 4;
    double y = 0, width = 0;
    out.layout->beginLayout();
    for (QTextLine line = out.layout->createLine(); line.isValid();
         line = out.layout->createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        width = std::max(width, line.naturalTextWidth());
    }
    out.layout->endLayout();
    out.size = {width, y};
    return out;
}

// QColor rejects an alpha outside 0 to 1, so 1.2 becomes 1; the channels are passed on unclamped.
QColor colourOf(const RGBSample& c, double alpha) {
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(std::clamp(alpha, 0.0, 1.0)));
}

QRectF qRect(const Rect& r) {
    return {r.x, r.y, r.width, r.height};
}

} // namespace

Size QtOverlayRenderer::measure(const std::string& text, double fontSize, double maxWidth,
                                const std::string& fontName) const {
    if (text.empty() || fontSize <= 0) return {};
    return layOut(text, fontSize, maxWidth, fontName).size;
}

std::optional<Bitmap> QtOverlayRenderer::render(Bitmap base, const std::vector<OverlayItem>& items,
                                                const std::string& fontName) const {
    return draw(std::move(base), items, fontName, false);
}

std::optional<Bitmap> QtOverlayRenderer::renderAnnotated(Bitmap base,
                                                         const std::vector<OverlayItem>& items,
                                                         const std::string& fontName) const {
    return draw(std::move(base), items, fontName, true);
}

std::optional<Bitmap> QtOverlayRenderer::draw(Bitmap out, const std::vector<OverlayItem>& items,
                                              const std::string& fontName, bool labels) const {
    if (out.isEmpty()) return std::nullopt;
    // Qt paints straight into the bitmap's pixels: the same byte layout, no conversion.
    QImage image(out.pixels.data(), out.width, out.height,
                 static_cast<qsizetype>(out.bytesPerRow()), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    // Matches layoutDevice, so a point has one size in measuring and painting.
    image.setDotsPerMeterX(dotsPerMeterAt72DPI);
    image.setDotsPerMeterY(dotsPerMeterAt72DPI);
    {
        // The block ends the painter while the pixels it writes to are still held by `out`, before
        // that is returned.
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        for (const OverlayItem& item : items) {
            const Rect& r = item.pixelRect;
            // Such an item gets no label either.
            if (item.text.empty() || r.width <= 0 || r.height <= 0) continue;
            if (labels) {
                const Rect label = labelRect(r);
                const double radius = labelCornerRadius(label);
                QPainterPath path;
                path.addRoundedRect(qRect(label), radius, radius);
                painter.fillPath(path, colourOf(item.style.backgroundColor, 0.95));
                painter.setPen(QPen(colourOf(item.style.color, 0.35), 1));
                painter.drawPath(path);
            }
            // Set after the label, whose outline pen would otherwise colour the text. Over a label
            // the text is fully opaque and the item's own opacity is ignored.
            painter.setPen(colourOf(item.style.color, labels ? 1.0 : item.style.opacity));
            const Laidout text = layOut(item.text, item.style.fontSize, r.width, fontName);
            for (int i = 0; i < text.layout->lineCount(); ++i) {
                const QTextLine line = text.layout->lineAt(i);
                // Lines below the rectangle are left out, as a fixed-size text frame does.
                if (line.y() + line.height() > r.height + LayoutFit::fitTolerance) break;
                // Each line adds its own position to this corner: with r.y 100, a line at y 20
                // lands at 120.
                line.draw(&painter, QPointF(r.x, r.y));
            }
        }
    }
    return out;
}

} // namespace quillora::platform
