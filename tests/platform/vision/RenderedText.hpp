#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/Base/Geometry.hpp"

#include <QImage>
#include <QRect>
#include <QString>

#include <utility>
#include <vector>

namespace quillora::test {

// Makes the offscreen Qt application that text rendering needs, once per process.
void ensureGuiApplication();

// One line of text drawn in black on a white image, and where its ink landed.
struct DrawnLine {
    DrawnLine(QString text, int pixelSize, QPoint baseline)
        : text(std::move(text)), pixelSize(pixelSize), baseline(baseline) {}

    QString text;
    int pixelSize = 24;
    QPoint baseline;
    // Filled by renderLines: the tight box of the drawn glyphs in image pixels (y down).
    QRect ink;
};

// A white width x height image with the lines drawn in the default font (WenQuanYi Micro Hei
// takes the Han glyphs); fills each line's ink box.
QImage renderLines(std::vector<DrawnLine>& lines, int width, int height);

// An image pixel rectangle (y down) as a box normalised to the image, y up.
Rect normalisedYUp(const QRect& pixels, const QSize& image);

// True when `outer` contains `inner` give or take `slack` (normalised units).
bool containsWithSlack(const Rect& outer, const Rect& inner, double slackX, double slackY);

} // namespace quillora::test
