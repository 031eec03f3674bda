#include "app/UI/Components/FieldEdgeStyle.hpp"

#include "app/UI/Components/TextTone.hpp"

#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>

#include <algorithm>

namespace quillora::app {

namespace {

// `colour` as the colour that Fusion's darkening by `factor` % turns into it.
QColor beforeDarkening(const QColor& colour, float factor) {
    return QColor::fromHsvF(colour.hsvHueF(), colour.hsvSaturationF(),
                            std::min(1.0f, colour.valueF() * factor / 100));
}

// Fusion draws a field's edge in the window colour of the field's palette darkened by 140 %,
// and the edge of the focused field in the highlight darkened by 125 %: it is handed colours
// that darken to the edges wanted. Nothing else of a field is drawn in them (the selected
// text of a line edit takes the widget's own palette).
QPalette withEdge(const QPalette& palette) {
    const QColor focus =
        tone::readable(palette.color(QPalette::Highlight).darker(125), tone::textSurfaces(palette),
                       tone::minimumEdgeContrast + 0.2);
    QPalette out = palette;
    out.setColor(out.currentColorGroup(), QPalette::Window,
                 beforeDarkening(tone::edge(palette), 140));
    out.setColor(out.currentColorGroup(), QPalette::Highlight, beforeDarkening(focus, 125));
    return out;
}

bool isEditableTextBox(const QWidget* widget) {
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    return false;
}

// Runs `draw` with a copy of `option` (of its own type) whose palette gives the edge; a
// disabled field keeps the style's own faint edge, as a disabled control should.
template <class Option, class Draw>
void drawWithEdge(const QStyleOption* option, bool& drawingField, Draw draw) {
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (!typed || drawingField || !(option->state & QStyle::State_Enabled)) {
        draw(option);
        return;
    }
    Option copy(*typed);
    copy.palette = withEdge(copy.palette);
    drawingField = true;
    draw(&copy);
    drawingField = false;
}

// The edge of an enabled check box or radio button, over the one Fusion drew (the window
// colour darkened, which on the dark window leaves an unchecked box a dark square without a
// border), on the same outline: a rectangle on the half pixel for the box, the circle of
// Fusion's radius for the radio button. The focus ring keeps Fusion's highlight.
void drawIndicatorEdge(QStyle::PrimitiveElement element, const QStyleOption* option,
                       QPainter* painter) {
    const QStyle::State state = option->state;
    if (!(state & QStyle::State_Enabled)) return;
    if ((state & QStyle::State_HasFocus) && (state & QStyle::State_KeyboardFocusChange)) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(tone::edge(option->palette)));
    const QRect r = option->rect;
    if (element == QStyle::PE_IndicatorCheckBox) {
        painter->translate(0.5, 0.5);
        painter->drawRect(r.adjusted(0, 0, -1, -1));
    } else {
        const QPointF centre = r.center() + QPoint(1, 1);
        const qreal radius = (r.width() + (r.width() + 1) % 2) / 2.0 - 1;
        painter->drawEllipse(centre, radius, radius);
    }
    painter->restore();
}

} // namespace

FieldEdgeStyle::FieldEdgeStyle(QStyle* base)
    : QProxyStyle(base ? base : QStyleFactory::create(QStringLiteral("Fusion"))) {}

void FieldEdgeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    if (element == PE_FrameLineEdit) {
        drawWithEdge<QStyleOptionFrame>(option, drawingField_, [&](const QStyleOption* o) {
            QProxyStyle::drawPrimitive(element, o, painter, widget);
        });
        return;
    }
    if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        drawIndicatorEdge(element, option, painter);
        return;
    }
    if (element == PE_Frame && isEditableTextBox(widget) && (option->state & State_Enabled)) {
        // Fusion's frame of a text box is a plain rectangle, a shade off its outline.
        painter->save();
        painter->setPen(tone::edge(option->palette));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FieldEdgeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const {
    const auto draw = [&](const QStyleOption* o) {
        QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(o),
                                        painter, widget);
    };
    if (control == CC_ComboBox) {
        drawWithEdge<QStyleOptionComboBox>(option, drawingField_, draw);
        return;
    }
    if (control == CC_SpinBox) {
        drawWithEdge<QStyleOptionSpinBox>(option, drawingField_, draw);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace quillora::app
