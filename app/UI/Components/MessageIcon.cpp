/*
 * Tints the symbol from the box's palette and renders it for the box's pixel ratio; both are read
 * at the call, so the box needs its palette beforehand.
 */
#include "app/UI/Components/MessageIcon.hpp"

#include "app/UI/Components/TextTone.hpp"

#include <QMessageBox>

namespace quillora::app {

void showSymbol(QMessageBox& box, icons::Symbol symbol, int side) {
    const QPalette& palette = box.palette();
    const QColor colour = symbol == icons::Symbol::warning
                              ? tone::colour(tone::Tone::error, palette)
                              : palette.color(QPalette::WindowText);
    box.setIconPixmap(
        icons::tinted(symbol, colour).pixmap(QSize(side, side), box.devicePixelRatioF()));
}

} // namespace quillora::app
