#pragma once

#include "core/Config/AppSettings.hpp"

#include <QObject>
#include <QPalette>

class QStyle;

namespace quillora::app {

class ColorSchemePortal;

// The program's look for the appearance setting: the Fusion style (with field edges that
// stand out, FieldEdgeStyle) with a light or a dark palette. "system" takes the desktop's
// colour scheme, light where the desktop states none. Interface thread only.
struct Appearance {
    // Whether `appearance` means the dark palette, with the desktop preferring dark or not.
    static bool isDark(AppSettings::Appearance appearance, bool desktopPrefersDark);
    // Sets the style and the palette of the whole application at once.
    static void apply(AppSettings::Appearance appearance, bool desktopPrefersDark = false);
    // Whether `style` is the one apply() sets: Fusion, with field edges that stand out.
    static bool isProgramStyle(const QStyle* style);

    static QPalette lightPalette();
    static QPalette darkPalette();
};

// Keeps the applied look on the user's choice and, while that is "system", on the desktop's
// colour scheme as the settings portal reports it, live. The portal is borrowed and may be
// absent. Interface thread only.
class AppearanceController final : public QObject {
    Q_OBJECT
public:
    explicit AppearanceController(ColorSchemePortal* portal = nullptr, QObject* parent = nullptr);

    void apply(AppSettings::Appearance appearance);
    AppSettings::Appearance current() const { return current_; }
    // Whether the dark palette is the one applied.
    bool isDark() const { return dark_; }

private:
    void applyNow();

    ColorSchemePortal* portal_;
    AppSettings::Appearance current_ = AppSettings::Appearance::system;
    bool dark_ = false;
};

} // namespace quillora::app
