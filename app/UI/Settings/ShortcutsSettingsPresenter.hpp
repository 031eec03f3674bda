#pragma once

#include "core/Hotkeys/HotkeyAction.hpp"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace quillora {
class AppSettings;
}

namespace quillora::app {

class GlobalHotkeyManager;
class SettingsObserver;
class ShortcutsSettingsView;

// Acts on the shortcuts pane: a recorded combination is checked against the other actions,
// stored with the whole map and registered on the X server at once (the previous grab
// released); a clear, a reset and the gesture and click settings likewise. While a recorder
// records, the program's own grabs are released, so the keys reach the recorder. Lives as a
// child of the view; settings and hot-key manager are borrowed. Interface thread only.
class ShortcutsSettingsPresenter final : public QObject {
    Q_OBJECT
public:
    ShortcutsSettingsPresenter(ShortcutsSettingsView& view, AppSettings& settings,
                               GlobalHotkeyManager& hotkeys);
    ~ShortcutsSettingsPresenter() override;

    // Assigns (or, with nothing, clears) an action's hot key unless another action holds it.
    void set(const std::optional<KeyCombo>& combo, HotkeyAction action);
    void resetDefaults();

    const HotkeyMap& mapping() const { return mapping_; }

signals:
    // The gesture settings were written: the double-tap monitor must follow them.
    void gestureChanged();

private:
    void applyGesture();
    void reload();
    void showSettings();
    void showRegistration();

    ShortcutsSettingsView& view_;
    AppSettings& settings_;
    GlobalHotkeyManager& hotkeys_;
    std::unique_ptr<SettingsObserver> observer_;
    HotkeyMap mapping_;
    bool suspended_ = false;
};

} // namespace quillora::app
