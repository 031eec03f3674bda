#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

#include <string>

// Small look helpers shared by the main translator window's widgets: text styles relative to
// the body font, foreground levels and theme icons with a style fallback (a bare X server has
// no icon theme, and an empty button is worse than a generic glyph).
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

inline QColor colourFor(const QWidget* widget, Level level) {
    QColor colour = widget->palette().color(QPalette::WindowText);
    if (level == Level::secondary) colour.setAlphaF(0.68f);
    if (level == Level::tertiary) colour.setAlphaF(0.48f);
    return colour;
}

inline QColor orange() {
    return QColor(0xE0, 0x7A, 0x10);
}

inline void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

inline QLabel* makeLabel(QWidget* parent, const QString& text, TextStyle style, Level level) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontFor(parent, style));
    setForeground(label, colourFor(parent, level));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

inline QIcon themeIcon(const QWidget* widget, const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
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
