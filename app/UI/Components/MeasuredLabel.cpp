/*
 * Each height question first compares the label's present inputs with those of the last
 * measurement, then looks for the width among the remembered ones, and only then lets QLabel lay
 * the text out.
 */
#include "app/UI/Components/MeasuredLabel.hpp"

#include <algorithm>

namespace quillora::app {

MeasuredLabel::MeasuredLabel(QWidget* parent) : QLabel(parent) {}

MeasuredLabel::Inputs MeasuredLabel::inputs() const {
    return {text(),
            textFormat(),
            static_cast<int>(textInteractionFlags()),
            font(),
            logicalDpiX(),
            logicalDpiY(),
            contentsMargins(),
            margin(),
            indent(),
            static_cast<int>(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0),
            frameWidth(),
            minimumWidth(),
            layoutDirection()};
}

int MeasuredLabel::heightForWidth(int width) const {
    if (text().isEmpty()) return QLabel::heightForWidth(width);
    Inputs now = inputs();
    // Remembered heights carry no inputs of their own, so one changed input has to discard them
    // all.
    if (!(now == measuredFor_)) {
        measuredFor_ = std::move(now);
        measured_.fill({});
        nextSlot_ = 0;
    }
    const auto known = std::find_if(measured_.begin(), measured_.end(),
                                    [width](const Measured& m) { return m.width == width; });
    if (known != measured_.end()) return known->height;
    const int height = QLabel::heightForWidth(width);
    measured_[static_cast<std::size_t>(nextSlot_)] = {width, height};
    // With eight slots, a ninth width overwrites slot 0, the oldest.
    nextSlot_ = (nextSlot_ + 1) % widthsRemembered;
    return height;
}

} // namespace quillora::app
