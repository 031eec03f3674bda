#include "app/UI/Components/TextTone.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quillora::app::tone {

namespace {

constexpr const char* toneProperty = "quilloraTextTone";
// A colour of its own (a heading's green or blue), kept readable as the palette changes.
constexpr const char* hueProperty = "quilloraTextHue";
// A translucent fill the hued text sits on (a badge's capsule), laid over every surface.
constexpr const char* tintProperty = "quilloraTextHueTint";

double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

QColor over(const QColor& foreground, const QColor& background) {
    const double a = foreground.alphaF();
    const auto mix = [a](double top, double bottom) { return top * a + bottom * (1 - a); };
    return QColor::fromRgbF(static_cast<float>(mix(foreground.redF(), background.redF())),
                            static_cast<float>(mix(foreground.greenF(), background.greenF())),
                            static_cast<float>(mix(foreground.blueF(), background.blueF())));
}

QColor mixed(const QColor& from, const QColor& to, double share) {
    const auto mix = [share](double a, double b) {
        return static_cast<float>(a + (b - a) * share);
    };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()));
}

double worstContrast(const QColor& foreground, const std::vector<QColor>& backgrounds) {
    double worst = 21;
    for (const QColor& background : backgrounds)
        worst = std::min(worst, contrastRatio(foreground, background));
    return worst;
}

// The colours the design starts from, before the contrast rule.
QColor wanted(Tone tone, const QPalette& palette) {
    QColor text = palette.color(QPalette::WindowText);
    switch (tone) {
    case Tone::secondary:
        text.setAlphaF(0.68f);
        return text;
    case Tone::tertiary:
        text.setAlphaF(0.48f);
        return text;
    case Tone::error:
        return QColor(0xE0, 0x7A, 0x10); // orange
    case Tone::accent:
        return QColor(0x1F, 0x6F, 0xD1); // blue
    case Tone::success:
        return QColor(0x2E, 0x9E, 0x4F); // green
    }
    return text;
}

bool isToned(const QWidget* widget) {
    return widget->property(toneProperty).isValid() || widget->property(hueProperty).isValid();
}

// The palette a toned widget's colours come from: its own would carry its tone already.
QPalette sourcePalette(const QWidget* widget) {
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
        if (!isToned(up)) return up->palette();
    return QApplication::palette();
}

void setTextRoles(QWidget* widget, const QColor& colour) {
    const QPalette current = widget->palette();
    if (current.color(QPalette::WindowText) == colour && current.color(QPalette::Text) == colour &&
        current.color(QPalette::ButtonText) == colour)
        return; // also what ends the palette-change echo of our own setPalette()
    // Only the text roles are set on the widget; every other role (the base colour the tone
    // was measured on among them) keeps following the parent and the application.
    QPalette palette = current;
    palette.setResolveMask(0);
    // The disabled group keeps the palette's own disabled text colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, colour);
    widget->setPalette(palette);
}

// The palette a toned widget's text is measured on. Under a style sheet the widget keeps the
// palette it was polished with, background included, and paints on it: that one, with the
// parent's body text colour to start from.
QPalette measuredOn(const QWidget* widget) {
    const QPalette source = sourcePalette(widget);
    if (widget->style() == QApplication::style()) return source;
    QPalette own = widget->palette();
    own.setColor(QPalette::WindowText, source.color(QPalette::WindowText));
    return own;
}

void refresh(QWidget* widget) {
    const QPalette source = measuredOn(widget);
    if (const QVariant hue = widget->property(hueProperty); hue.isValid()) {
        const QVariant tint = widget->property(tintProperty);
        const std::vector<QColor> surfaces =
            tint.isValid() ? tintedSurfaces(source, tint.value<QColor>()) : textSurfaces(source);
        setTextRoles(widget, readable(hue.value<QColor>(), surfaces));
        return;
    }
    const auto tone = static_cast<Tone>(widget->property(toneProperty).toInt());
    setTextRoles(widget, colour(tone, source));
}

// Re-applies the tone when the palette a widget inherits from changes (theme switch, the
// appearance setting, a new parent).
class ToneKeeper final : public QObject {
public:
    // One per application object (tests make several in turn); it goes with the application.
    static ToneKeeper& shared() {
        static QPointer<ToneKeeper> keeper;
        if (!keeper) keeper = new ToneKeeper(QCoreApplication::instance());
        return *keeper;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::ParentChange:
            if (auto* widget = qobject_cast<QWidget*>(watched)) refresh(widget);
            break;
        default:
            break;
        }
        return false;
    }

private:
    using QObject::QObject;
};

} // namespace

double contrastRatio(const QColor& foreground, const QColor& background) {
    const QColor opaqueBackground = over(background, Qt::white);
    const double a = luminance(over(foreground, opaqueBackground));
    const double b = luminance(opaqueBackground);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor readable(const QColor& wantedColour, const std::vector<QColor>& backgrounds,
                double minimum) {
    if (backgrounds.empty()) return wantedColour;
    const QColor start = over(wantedColour, backgrounds.front());
    if (worstContrast(start, backgrounds) >= minimum) return start;
    // Light surfaces take darker text, dark ones lighter; the average decides for a mix.
    double average = 0;
    for (const QColor& background : backgrounds)
        average += luminance(background);
    average /= static_cast<double>(backgrounds.size());
    const QColor end = average > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    constexpr int steps = 64;
    for (int i = 1; i <= steps; ++i) {
        const QColor candidate = mixed(start, end, static_cast<double>(i) / steps);
        if (worstContrast(candidate, backgrounds) >= minimum) return candidate;
    }
    return end;
}

std::vector<QColor> textSurfaces(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    // The slot cards' rgba(127, 127, 127, 0.07) over the base; the auxiliary windows' cards
    // (alternate base) and the button-coloured panels of the settings.
    return {base, over(QColor(127, 127, 127, qRound(0.07 * 255)), base),
            palette.color(QPalette::Window), palette.color(QPalette::AlternateBase),
            palette.color(QPalette::Button)};
}

std::vector<QColor> tintedSurfaces(const QPalette& palette, const QColor& tint) {
    std::vector<QColor> surfaces = textSurfaces(palette);
    for (QColor& surface : surfaces)
        surface = over(tint, surface);
    return surfaces;
}

QColor colour(Tone tone, const QPalette& palette) {
    return readable(wanted(tone, palette), textSurfaces(palette));
}

QColor edge(const QPalette& palette) {
    // A little above the minimum, as for text: a card's tint is a shade off the palette's.
    return readable(palette.color(QPalette::Window).darker(140), textSurfaces(palette),
                    minimumEdgeContrast + 0.2);
}

void apply(QWidget* widget, Tone tone) {
    if (!widget) return;
    const bool kept = isToned(widget);
    widget->setProperty(hueProperty, QVariant());
    widget->setProperty(toneProperty, static_cast<int>(tone));
    refresh(widget);
    if (!kept) widget->installEventFilter(&ToneKeeper::shared());
}

void applyHue(QWidget* widget, const QColor& wanted, const QColor& tint) {
    if (!widget) return;
    const bool kept = isToned(widget);
    widget->setProperty(toneProperty, QVariant());
    widget->setProperty(hueProperty, wanted);
    widget->setProperty(tintProperty, tint.isValid() ? QVariant(tint) : QVariant());
    refresh(widget);
    if (!kept) widget->installEventFilter(&ToneKeeper::shared());
}

std::optional<Tone> toneOf(const QWidget* widget) {
    const QVariant value = widget ? widget->property(toneProperty) : QVariant();
    if (!value.isValid()) return std::nullopt;
    return static_cast<Tone>(value.toInt());
}

} // namespace quillora::app::tone
