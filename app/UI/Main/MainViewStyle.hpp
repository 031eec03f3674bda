#pragma once

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <string>

// Small look helpers shared by the main translator window's widgets: text styles relative to
// the body font, foreground levels (secondary and tertiary text keep 4.5:1 contrast, see
// TextTone) and icon buttons.
namespace quillora::app::mainview {

enum class TextStyle { title2, body, callout, caption, caption2 };
enum class Level { primary, secondary, tertiary };

inline QFont fontFor(const QWidget* widget, TextStyle style, bool bold = false) {
    QFont font = widget->font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    double scale = 1.0;
    switch (style) {
    case TextStyle::title2:
        scale = 1.45;
        break;
    case TextStyle::body:
        scale = 1.0;
        break;
    case TextStyle::callout:
        scale = 0.95;
        break;
    case TextStyle::caption:
        scale = 0.85;
        break;
    case TextStyle::caption2:
        scale = 0.78;
        break;
    }
    font.setPointSizeF(base * scale);
    font.setBold(bold);
    return font;
}

// The word of a badge: a tinted capsule's label, an engine's name in a row's line of details.
// Badges are the smallest coloured text, and at that size a regular stroke seldom covers a whole
// pixel: anti-aliased, it reads well below its colour (about 3.1-4.4:1 on screen for a colour
// of 4.7:1). Bold strokes fill their pixels and read at their colour's contrast.
inline QFont badgeFont(const QWidget* widget) {
    return fontFor(widget, TextStyle::caption2, true);
}

inline tone::Tone toneFor(Level level) {
    return level == Level::tertiary ? tone::Tone::tertiary : tone::Tone::secondary;
}

// The text colour of `level` on the widget's palette, opaque.
inline QColor colourFor(const QWidget* widget, Level level) {
    if (level == Level::primary) return widget->palette().color(QPalette::WindowText);
    return tone::colour(toneFor(level), widget->palette());
}

// Hairlines need no text contrast: a faint line in the text colour.
inline QColor lineColour(const QWidget* widget) {
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.48f);
    return colour;
}

inline void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

template <typename Label = QLabel>
inline Label* makeLabel(QWidget* parent, const QString& text, TextStyle style, Level level) {
    auto* label = new Label(parent);
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontFor(parent, style));
    if (level != Level::primary) tone::apply(label, toneFor(level));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// An icon-only tool button whose tooltip is its help text.
inline QToolButton* iconButton(QWidget* parent, const QIcon& icon, const QString& help,
                               int iconSize = 14) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(icon);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(help);
    button->setFixedSize(22, 22);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace quillora::app::mainview
