#include "app/App/Appearance.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace quillora::app {

void Appearance::apply(AppSettings::Appearance appearance) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    static const QPalette systemPalette = app->palette();
    switch (appearance) {
    case AppSettings::Appearance::system:
        app->setPalette(systemPalette);
        break;
    case AppSettings::Appearance::light: {
        QStyle* fusion = QStyleFactory::create("Fusion");
        app->setPalette(fusion ? fusion->standardPalette() : systemPalette);
        delete fusion;
        break;
    }
    case AppSettings::Appearance::dark: {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(55, 55, 58));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
        dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(64, 128, 220));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
        // setColor() above filled every group; disabled controls must still look disabled
        // (WCAG asks no contrast of inactive controls).
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(QPalette::Disabled, role, QColor(110, 110, 114));
        app->setPalette(dark);
        break;
    }
    }
}

} // namespace quillora::app
