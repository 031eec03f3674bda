/*
 * Carries the user's choices from the shortcuts pane into the settings and the hot-key manager,
 * and shows the outcome in the view. A hot-key change is checked, stored, read back into mapping_,
 * registered and then reported, in that order. While a recorder is active suspended_ holds
 * registration back, and the end of the recording makes up for it. Gesture changes are only stored
 * and signalled, and settings changed elsewhere come in through the observer.
 */
#include "app/UI/Settings/ShortcutsSettingsPresenter.hpp"

#include "app/App/SettingsObserver.hpp"
#include "app/Platform/GlobalHotkeyManager.hpp"
#include "app/UI/Settings/ShortcutsSettingsView.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Hotkeys/HotkeyConflict.hpp"

namespace quillora::app {

namespace {
// Names the action being assigned first and the one already holding the key second. The titles are
// string views, so their lengths are passed along instead of relying on a terminating zero.
QString conflictMessage(HotkeyAction assigned, HotkeyAction holder) {
    return QString::fromUtf8("「") +
           QString::fromUtf8(title(assigned).data(), int(title(assigned).size())) +
           QString::fromUtf8("」与「") +
           QString::fromUtf8(title(holder).data(), int(title(holder).size())) +
           QString::fromUtf8("」快捷键冲突，请更换。");
}
} // namespace

ShortcutsSettingsPresenter::ShortcutsSettingsPresenter(ShortcutsSettingsView& view,
                                                       AppSettings& settings,
                                                       GlobalHotkeyManager& hotkeys)
    : QObject(&view), view_(view), settings_(settings), hotkeys_(hotkeys) {
    ShortcutsSettingsView* v = &view;
    connect(
        v, &ShortcutsSettingsView::comboRecorded, this,
        [this](HotkeyAction action, const std::optional<KeyCombo>& combo) { set(combo, action); });
    connect(v, &ShortcutsSettingsView::clearRequested, this,
            [this](HotkeyAction action) { set(std::nullopt, action); });
    // A refusal goes straight back to the view as a message; nothing is stored, so the presenter
    // has no part in it.
    connect(v, &ShortcutsSettingsView::comboRefused, v, &ShortcutsSettingsView::setMessage);
    connect(v, &ShortcutsSettingsView::resetRequested, this,
            &ShortcutsSettingsPresenter::resetDefaults);
    connect(v, &ShortcutsSettingsView::recordingChanged, this, [this](bool recording) {
        // The program's own grabs would take the keys from the recorder (and run their
        // actions); they come back as soon as recording ends.
        suspended_ = recording;
        // The empty map leaves the manager with no hot keys. suspended_ is set before this branch
        // because reload() tests it: at the end of a recording it must already be false, or the
        // keys would not be registered again.
        if (recording)
            hotkeys_.reload({});
        else
            reload();
    });
    connect(v, &ShortcutsSettingsView::gestureEnabledToggled, this, [this](bool on) {
        settings_.setDoubleTapModifierEnabled(on);
        applyGesture();
    });
    connect(v, &ShortcutsSettingsView::gestureModifierChosen, this,
            [this](ModifierDoubleTapDetector::Modifier modifier) {
                settings_.setDoubleTapModifier(modifier);
                applyGesture();
            });
    connect(v, &ShortcutsSettingsView::gestureIntervalChosen, this, [this](std::int64_t ms) {
        settings_.setDoubleTapIntervalMs(ms);
        applyGesture();
    });
    connect(v, &ShortcutsSettingsView::clickActionChosen, this,
            [this](AppSettings::MenuBarClickAction action) {
                settings_.setMenuBarLeftClickAction(action);
            });
    connect(v, &ShortcutsSettingsView::appeared, this, &ShortcutsSettingsPresenter::showSettings);

    // Shortcuts and gesture changed elsewhere (another window, a restore) show at once.
    observer_ = std::make_unique<SettingsObserver>(settings_.defaults());
    connect(observer_.get(), &SettingsObserver::changed, this,
            &ShortcutsSettingsPresenter::showSettings);
    // Fills the view at once, since the observer reports only later changes and appeared comes
    // only when the pane is shown.
    showSettings();
    showRegistration();
}

// The view deletes this presenter as its child, when the view's own members are already gone, so
// only the borrowed settings and manager may be used here, not view_.
ShortcutsSettingsPresenter::~ShortcutsSettingsPresenter() {
    // A pane left in the middle of a recording gives the program its keys back.
    if (suspended_) hotkeys_.reload(settings_.currentHotkeys());
}

// Refreshes mapping_ and the view without touching the manager; registering is left to reload().
void ShortcutsSettingsPresenter::showSettings() {
    mapping_ = settings_.currentHotkeys();
    view_.setMapping(mapping_);
    view_.setGesture(settings_.doubleTapModifierEnabled(), settings_.doubleTapModifier(),
                     settings_.doubleTapIntervalMs());
    view_.setClickAction(settings_.menuBarLeftClickAction());
}

void ShortcutsSettingsPresenter::showRegistration() {
    view_.setProblems(hotkeys_.registrationProblems());
    view_.setUnavailable(hotkeys_.unavailableReason());
}

// Clearing passes no combination, so it skips the conflict check and goes straight to the
// settings.
void ShortcutsSettingsPresenter::set(const std::optional<KeyCombo>& combo, HotkeyAction action) {
    if (combo) {
        if (auto holder = HotkeyConflict::conflictingAction(*combo, mapping_, action)) {
            // Nothing is stored or registered; the recorder shows the stored key again.
            view_.setMessage(conflictMessage(action, *holder));
            view_.setMapping(mapping_);
            return;
        }
    }
    try {
        // The settings may still refuse a combination that no other action holds. mapping_ is not
        // yet updated at that point, so it puts the earlier key back on display.
        settings_.setHotkey(combo, action);
    } catch (const HotkeyRefusedError& refused) {
        view_.setMessage(QString::fromStdString(refused.what()));
        view_.setMapping(mapping_);
        return;
    }
    // Removes the message of an earlier failed attempt once a change has succeeded.
    view_.setMessage({});
    reload();
}

void ShortcutsSettingsPresenter::resetDefaults() {
    settings_.resetHotkeys();
    view_.setMessage({});
    reload();
}

// The settings are the source, so the map is read back from them before it is shown or registered.
// If a combination arrives while recording is still on, it is stored and shown here, but
// registered only by the reload that follows the recording. The problems are read last, to reflect
// the registration just made.
void ShortcutsSettingsPresenter::reload() {
    mapping_ = settings_.currentHotkeys();
    view_.setMapping(mapping_);
    if (!suspended_) hotkeys_.reload(mapping_);
    showRegistration();
}

// Callers write the setting first, so whoever handles the signal reads the new value.
void ShortcutsSettingsPresenter::applyGesture() {
    emit gestureChanged();
}

} // namespace quillora::app
