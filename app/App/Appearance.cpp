#include "app/App/Appearance.hpp"

#include "app/Platform/ColorSchemePortal.hpp"
#include "app/UI/Components/FieldEdgeStyle.hpp"
#include "app/UI/Components/TextTone.hpp"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <memory>

namespace quillora::app {

namespace {

void repolishStyled(QWidget* widget, bool underSheet) {
    underSheet = underSheet || !widget->styleSheet().isEmpty();
    if (underSheet) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        // Colours worked out from the parent's palette (text tones, a heading's hue) were
        // worked out while that palette was still the old one: once more, from the new.
        QEvent changed(QEvent::PaletteChange);
        QCoreApplication::sendEvent(widget, &changed);
        widget->update();
    }
    for (QObject* child : widget->children()) {
        auto* childWidget = qobject_cast<QWidget*>(child);
        // Windows among the children are reached as top-level widgets.
        if (childWidget && !childWidget->isWindow()) repolishStyled(childWidget, underSheet);
    }
}

} // namespace

bool Appearance::isProgramStyle(const QStyle* style) {
    return dynamic_cast<const FieldEdgeStyle*>(style) != nullptr;
}

bool Appearance::isDark(AppSettings::Appearance appearance, bool desktopPrefersDark) {
    switch (appearance) {
    case AppSettings::Appearance::system:
        return desktopPrefersDark;
    case AppSettings::Appearance::light:
        return false;
    case AppSettings::Appearance::dark:
        return true;
    }
    return false;
}

void Appearance::apply(AppSettings::Appearance appearance, bool desktopPrefersDark) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    // One style for both palettes: Fusion draws every control from the palette alone, so
    // light and dark look alike apart from their colours.
    if (!isProgramStyle(QApplication::style())) QApplication::setStyle(new FieldEdgeStyle);
    QApplication::setPalette(isDark(appearance, desktopPrefersDark) ? darkPalette()
                                                                    : lightPalette());
    // A widget under a style sheet (its own or an ancestor's) keeps the whole palette it was
    // polished with: the style sheet's style pins every role. After a switch its text would
    // stay in the old theme's colour, near-black on the dark background. Polishing it again,
    // parents before children, takes the new palette.
    const bool sheetForAll = !app->styleSheet().isEmpty();
    for (QWidget* window : QApplication::topLevelWidgets())
        repolishStyled(window, sheetForAll);
}

AppearanceController::AppearanceController(ColorSchemePortal* portal, QObject* parent)
    : QObject(parent), portal_(portal) {
    if (portal_) {
        connect(portal_, &ColorSchemePortal::changed, this, [this] {
            if (current_ == AppSettings::Appearance::system) applyNow();
        });
    }
}

void AppearanceController::apply(AppSettings::Appearance appearance) {
    current_ = appearance;
    applyNow();
}

void AppearanceController::applyNow() {
    const bool desktopDark = portal_ && portal_->prefersDark().value_or(false);
    dark_ = Appearance::isDark(current_, desktopDark);
    Appearance::apply(current_, desktopDark);
}

namespace {

// Placeholders ("输入或粘贴文本…") in the tertiary tone: the toolkit's own half-transparent
// text colour falls short of 4.5:1 on the text background. The selection colour is darkened
// just enough for its white text (chosen segments, prominent buttons) to read at 4.5:1. The
// mid colour, which style sheets and hand-painted frames draw borders in, is the edge colour
// that stands out at 3:1.
void setReadableRoles(QPalette& palette) {
    const QColor placeholder = tone::colour(tone::Tone::tertiary, palette);
    const QColor edge = tone::edge(palette);
    // Aimed above 4.5:1: the style draws a selected list row a shade lighter than the colour.
    const QColor highlight = tone::readable(palette.color(QPalette::Highlight),
                                            {palette.color(QPalette::HighlightedText)}, 5.3);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::PlaceholderText, placeholder);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::Mid, edge);
    }
}

} // namespace

QPalette Appearance::lightPalette() {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette light = fusion ? fusion->standardPalette() : QPalette();
    setReadableRoles(light);
    return light;
}

QPalette Appearance::darkPalette() {
    QPalette dark;
    const QColor text(230, 230, 230);
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(55, 55, 58));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Highlight, QColor(64, 128, 220));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(110, 160, 240));
    dark.setColor(QPalette::Light, QColor(75, 75, 78));
    dark.setColor(QPalette::Midlight, QColor(62, 62, 65));
    dark.setColor(QPalette::Mid, QColor(40, 40, 42));
    dark.setColor(QPalette::Dark, QColor(25, 25, 27));
    dark.setColor(QPalette::Shadow, QColor(10, 10, 10));
    // setColor() above filled every group; disabled controls must still look disabled
    // (WCAG asks no contrast of inactive controls).
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(110, 110, 114));
    setReadableRoles(dark);
    return dark;
}

} // namespace quillora::app
