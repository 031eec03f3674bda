#pragma once

#include "core/Config/AppSettings.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"
#include "core/Hotkeys/ModifierDoubleTapDetector.hpp"

#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quillora::app {

class HotkeyRecorder;

// The "快捷键" pane: the modifier double-tap gesture, what a plain click on the tray icon does,
// one recorder per hot-key action with its clear button and the reason a key could not be
// registered, the conflict message, and the reset to the defaults. It only shows values and
// reports the user's choices; values set from code never come back as choices.
class ShortcutsSettingsView final : public QWidget {
    Q_OBJECT
public:
    // The intervals offered, in milliseconds.
    static constexpr std::int64_t intervals[] = {250, 350, 500};

    explicit ShortcutsSettingsView(QWidget* parent = nullptr);
    ~ShortcutsSettingsView() override;

    // The modifier and interval rows show only while the gesture is on; an interval that is
    // not offered leaves its picker without a selection.
    void setGesture(bool enabled, ModifierDoubleTapDetector::Modifier modifier,
                    std::int64_t intervalMs);
    void setClickAction(AppSettings::MenuBarClickAction action);
    // Each recorder shows the action's combination or "未设置"; the clear button shows only
    // for an action that has one.
    void setMapping(const HotkeyMap& mapping);
    // Why an action's key could not be registered, under its row.
    void setProblems(const std::map<HotkeyAction, std::string>& problems);
    // Why no key can be registered at all (not an X11 session); absent on X11.
    void setUnavailable(const std::optional<std::string>& reason);
    // The conflict or refusal message above the reset button; empty hides it.
    void setMessage(const QString& message);

    QCheckBox* gestureBox() const { return gesture_; }
    QComboBox* modifierPicker() const { return modifier_; }
    QComboBox* intervalPicker() const { return interval_; }
    QComboBox* clickPicker() const { return click_; }
    HotkeyRecorder* recorder(HotkeyAction action) const { return rows_.at(action).recorder; }
    QToolButton* clearButton(HotkeyAction action) const { return rows_.at(action).clear; }
    QLabel* problemLabel(HotkeyAction action) const { return rows_.at(action).problem; }
    QLabel* messageLabel() const { return messageText_; }
    QWidget* messageRow() const { return message_; }
    QPushButton* resetButton() const { return reset_; }

signals:
    void gestureEnabledToggled(bool on);
    void gestureModifierChosen(ModifierDoubleTapDetector::Modifier modifier);
    void gestureIntervalChosen(std::int64_t intervalMs);
    void clickActionChosen(AppSettings::MenuBarClickAction action);
    // A recorder's result: a new combination, or nothing when the user cleared it.
    void comboRecorded(HotkeyAction action, const std::optional<KeyCombo>& combo);
    void comboRefused(const QString& reason);
    void clearRequested(HotkeyAction action);
    // A recorder started or ended recording.
    void recordingChanged(bool recording);
    void resetRequested();
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        HotkeyRecorder* recorder = nullptr;
        QToolButton* clear = nullptr;
        QLabel* problem = nullptr;
    };

    QCheckBox* gesture_ = nullptr;
    QWidget* gestureDetails_ = nullptr;
    QComboBox* modifier_ = nullptr;
    QComboBox* interval_ = nullptr;
    QComboBox* click_ = nullptr;
    std::map<HotkeyAction, Row> rows_;
    QLabel* unavailable_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* message_ = nullptr;
    QLabel* messageText_ = nullptr;
    QPushButton* reset_ = nullptr;
};

} // namespace quillora::app
