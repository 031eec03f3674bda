#pragma once

#include "core/Hotkeys/KeyCombo.hpp"

#include <QPushButton>

#include <optional>
#include <string>

class QKeyEvent;

namespace quillora::app {

// A push button that shows a shortcut and, once clicked, records the next key combination.
// While recording it holds the keyboard (an active X grab), so a combination that this or
// another program has grabbed reaches the recorder instead of firing. There:
// - Backspace clears the shortcut (comboRecorded with nothing), Escape ends without a report
//   (and closes nothing else: not the result panel, nor the main window);
// - a key with Ctrl, Alt or Super, or Shift with a function key, ends recording and is
//   reported;
// - another key with Shift alone is refused (Shift+letter is how capitals are typed):
//   recording goes on and comboRefused says why; a key without any modifier, a function key
//   too, is ignored.
// What is valid is KeyCombo's one rule.
// Clicking again, or the focus leaving, ends recording without a report. The button shows
// the combination it is given; it shows a recorded one at once too, and the owner decides
// whether to keep it (setCombo afterwards). Interface thread only.
class HotkeyRecorder final : public QPushButton {
    Q_OBJECT
public:
    explicit HotkeyRecorder(QWidget* parent = nullptr);

    void setCombo(const std::optional<KeyCombo>& combo);
    const std::optional<KeyCombo>& combo() const { return combo_; }
    bool isRecording() const { return recording_; }
    void setRecording(bool recording);

    // What one key press means while recording.
    struct Reading {
        enum class Kind { ignored, clear, cancel, recorded, refused };
        Kind kind = Kind::ignored;
        KeyCombo combo;     // for recorded
        std::string reason; // for refused
    };
    static Reading read(const QKeyEvent& event);
    // The stored key code of a key press: its unshifted X keysym (from the key's scan code on
    // X11, else from Qt's key), mapped to the stored form; absent for keys without one.
    static std::optional<std::uint32_t> keyCodeOf(const QKeyEvent& event);

signals:
    // A new combination, or nothing when the user cleared it.
    void comboRecorded(const std::optional<KeyCombo>& combo);
    void comboRefused(const QString& reason);
    void recordingChanged(bool recording);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshTitle();

    std::optional<KeyCombo> combo_;
    bool recording_ = false;
};

} // namespace quillora::app
