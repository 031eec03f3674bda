#include "app/UI/Components/HotkeyRecorder.hpp"

#include "app/UI/WindowPresentation/EscapeKey.hpp"
#include "platform/x11/X11Display.hpp"
#include "platform/x11/X11Keymap.hpp"

#include <QGuiApplication>
#include <QKeyEvent>

namespace quillora::app {

namespace {

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

// Qt's modifiers in the stored form: Ctrl is command, Alt option, Super (Qt's Meta on X11)
// control. Keypad and group-switch states are no modifiers.
ModifierFlags storedModifiers(Qt::KeyboardModifiers modifiers) {
    ModifierFlags flags;
    if (modifiers & Qt::ControlModifier) flags = flags.unionWith(ModifierFlags::command);
    if (modifiers & Qt::AltModifier) flags = flags.unionWith(ModifierFlags::option);
    if (modifiers & Qt::MetaModifier) flags = flags.unionWith(ModifierFlags::control);
    if (modifiers & Qt::ShiftModifier) flags = flags.unionWith(ModifierFlags::shift);
    return flags;
}

// The X keysym of Qt's key for the keys the stored form knows, when the scan code cannot be
// asked (no X display).
std::optional<std::uint32_t> keysymOfQtKey(int key) {
    if (key >= 0x20 && key <= 0x7e) {
        if (key >= 'A' && key <= 'Z') return static_cast<std::uint32_t>(key - 'A' + 'a');
        return static_cast<std::uint32_t>(key);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<std::uint32_t>(0xffbe + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0xff0d;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    default:
        return std::nullopt;
    }
}

} // namespace

HotkeyRecorder::HotkeyRecorder(QWidget* parent) : QPushButton(parent) {
    // Focus only while recording, so Space on a focused idle recorder never starts one.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QPushButton::clicked, this, [this] { setRecording(!recording_); });
    refreshTitle();
}

void HotkeyRecorder::setCombo(const std::optional<KeyCombo>& combo) {
    combo_ = combo;
    refreshTitle();
}

void HotkeyRecorder::setRecording(bool recording) {
    if (recording == recording_) return;
    recording_ = recording;
    // Its Escape ends the recording and closes no window that Escape closes.
    if (recording) {
        setFocus(Qt::OtherFocusReason);
        grabKeyboard();
        escape::beginCapture(this);
    } else {
        releaseKeyboard();
        escape::endCapture(this);
    }
    setDown(recording);
    refreshTitle();
    emit recordingChanged(recording);
}

void HotkeyRecorder::refreshTitle() {
    if (recording_)
        setText(QString::fromUtf8("按下快捷键…"));
    else if (!combo_)
        setText(QString::fromUtf8("未设置"));
    else
        setText(QString::fromStdString(combo_->displayString()));
}

std::optional<std::uint32_t> HotkeyRecorder::keyCodeOf(const QKeyEvent& event) {
    std::optional<std::uint32_t> keysym;
    // The scan code names the key whatever Shift made of its character (Shift+1 is "!").
    if (event.nativeScanCode() > 0 && event.nativeScanCode() < 256 &&
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        keysym = platform::X11Display::shared().unshiftedKeysym(
            static_cast<std::uint8_t>(event.nativeScanCode()));
    }
    if (!keysym) keysym = keysymOfQtKey(event.key());
    if (!keysym) return std::nullopt;
    return platform::X11Keymap::keyCode(*keysym);
}

HotkeyRecorder::Reading HotkeyRecorder::read(const QKeyEvent& event) {
    using Kind = Reading::Kind;
    const int key = event.key();
    if (key == Qt::Key_Escape) return {Kind::cancel, {}, {}};
    if (key == Qt::Key_Backspace) return {Kind::clear, {}, {}};
    if (isModifierKey(key)) return {};
    const ModifierFlags modifiers = storedModifiers(event.modifiers());
    // A key without a modifier, a function key too, is never a global hot key.
    if (modifiers.isEmpty()) return {};
    const std::optional<std::uint32_t> code = keyCodeOf(event);
    if (!code) return {Kind::refused, {}, "这个按键不能用作全局快捷键，请换一个组合。"};
    const KeyCombo combo{*code, modifiers};
    if (auto refusal = combo.globalHotkeyRefusal()) return {Kind::refused, {}, *refusal};
    return {Kind::recorded, combo, {}};
}

bool HotkeyRecorder::event(QEvent* event) {
    if (recording_) {
        // Every key belongs to the recording: no shortcut of the window, no focus move by Tab.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QPushButton::event(event);
}

void HotkeyRecorder::keyPressEvent(QKeyEvent* event) {
    if (!recording_) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    const Reading reading = read(*event);
    switch (reading.kind) {
    case Reading::Kind::ignored:
        return;
    case Reading::Kind::refused:
        emit comboRefused(QString::fromStdString(reading.reason));
        return;
    case Reading::Kind::cancel:
        setRecording(false);
        return;
    case Reading::Kind::clear:
        setRecording(false);
        setCombo(std::nullopt);
        emit comboRecorded(std::nullopt);
        return;
    case Reading::Kind::recorded:
        setRecording(false);
        setCombo(reading.combo);
        emit comboRecorded(reading.combo);
        return;
    }
}

void HotkeyRecorder::focusOutEvent(QFocusEvent* event) {
    setRecording(false);
    QPushButton::focusOutEvent(event);
}

void HotkeyRecorder::hideEvent(QHideEvent* event) {
    setRecording(false);
    QPushButton::hideEvent(event);
}

} // namespace quillora::app
