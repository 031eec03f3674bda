#pragma once

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>

// Look helpers of the auxiliary windows (vocabulary, review, history, model market,
// onboarding), beside the text styles of mainview::.
namespace quillora::app::auxstyle {

inline QColor green() {
    return QColor(0x2E, 0x9E, 0x4F);
}
inline QColor red() {
    return QColor(0xD9, 0x3F, 0x3A);
}
inline QColor blue() {
    return QColor(0x2F, 0x6F, 0xDE);
}
inline QColor yellow() {
    return QColor(0xE6, 0xB4, 0x00);
}
inline QColor orange() {
    return QColor(0xE0, 0x7A, 0x10);
}
inline QColor grey() {
    return QColor(0x9A, 0x9A, 0x9E);
}

// `colour` for text, darkened or lightened just enough to stay readable (4.5:1) on the
// palette's text surfaces.
inline QColor readableText(const QColor& colour, const QPalette& palette) {
    return tone::readable(colour, tone::textSurfaces(palette));
}

// A thin horizontal line between the parts of a window.
inline QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    return line;
}

// Filled in `tint` with white text: the one action of a state (review, grade, finish). The
// fill is darkened where needed so that the white text keeps 4.5:1.
inline void makeProminent(QPushButton* button, const QColor& wanted) {
    const QColor tint = tone::readable(wanted, {QColor(Qt::white)});
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; border: none;"
                       " border-radius: 6px; padding: 5px 12px;"
                       " background: %1; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; }")
            .arg(tint.name(), tint.darker(125).name(), grey().lighter(120).name()));
}

// A rounded panel in the window's faint fill (cards, the language-pack section).
inline QString cardStyle(const QString& objectName, int radius = 10) {
    return QStringLiteral("#%1 { background: palette(alternate-base); border-radius: %2px; }")
        .arg(objectName)
        .arg(radius);
}

// The symbol at `size`, in `tint` (an invalid colour: the palette's text colour).
inline QPixmap symbolPixmap(icons::Symbol symbol, int size, const QColor& tint, qreal ratio) {
    const QIcon icon = tint.isValid() ? icons::tinted(symbol, tint) : icons::icon(symbol);
    return icon.pixmap(QSize(size, size), ratio);
}

// Paints the symbol in `rect` (rows painted by hand).
inline void paintSymbol(QPainter& painter, const QRect& rect, icons::Symbol symbol,
                        const QColor& tint) {
    icons::tinted(symbol, tint).paint(&painter, rect);
}

// A symbol and a wrapping text side by side, both in `colour`; the text label is named "text".
inline QWidget* symbolLine(QWidget* parent, icons::Symbol symbol, const QString& text,
                           const QFont& font, const QColor& colour, int symbolSize = 16) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(line);
    icon->setPixmap(symbolPixmap(symbol, symbolSize, colour, parent->devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new QLabel(text, line);
    label->setObjectName(QStringLiteral("text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    tone::applyHue(label, colour);
    row->addWidget(label, 1);
    return line;
}

} // namespace quillora::app::auxstyle
