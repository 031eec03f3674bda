#include "app/App/Appearance.hpp"

#include "app/Platform/ColorSchemePortal.hpp"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace quillora::app {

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
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(isDark(appearance, desktopPrefersDark) ? darkPalette()
                                                                    : lightPalette());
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

QPalette Appearance::lightPalette() {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette();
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
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    dark.setColor(QPalette::Light, QColor(75, 75, 78));
    dark.setColor(QPalette::Midlight, QColor(62, 62, 65));
    dark.setColor(QPalette::Mid, QColor(40, 40, 42));
    dark.setColor(QPalette::Dark, QColor(25, 25, 27));
    dark.setColor(QPalette::Shadow, QColor(10, 10, 10));
    // setColor() above filled every group; disabled controls must still look disabled
    // (WCAG asks no contrast of inactive controls).
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(110, 110, 114));
    return dark;
}

} // namespace quillora::app
