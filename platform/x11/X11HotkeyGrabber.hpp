#pragma once

#include "core/Hotkeys/KeyCombo.hpp"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quillora::platform {

// Global key grabs on the root window through Qt's own X connection, and the native event
// filter that turns their presses back into registration identifiers. Interface thread only;
// needs a QGuiApplication on the "xcb" platform (see isAvailable()).
class X11HotkeyGrabber : public QAbstractNativeEventFilter {
public:
    enum class Status {
        grabbed,
        inUse,       // another client holds the grab (BadAccess)
        unmappedKey, // the key code has no keysym, or the keyboard has no key for it
        failed,      // any other X error
    };
    struct Result {
        Status status;
        int errorCode = 0; // the X error code when status is inUse or failed
    };

    // True when the running QGuiApplication talks X11.
    static bool isAvailable();

    // `onPress` runs with the identifier of a grabbed combination on each press, on the
    // interface thread, after the event filter has returned (a queued call).
    explicit X11HotkeyGrabber(std::function<void(std::uint32_t)> onPress);
    // Releases every grab this object holds (while the X connection is still there).
    ~X11HotkeyGrabber() override;
    X11HotkeyGrabber(const X11HotkeyGrabber&) = delete;
    X11HotkeyGrabber& operator=(const X11HotkeyGrabber&) = delete;

    // Grabs the combination with and without Num Lock and Caps Lock. On any refusal the
    // variants already taken are released again, so a combination is either fully grabbed or
    // not at all.
    Result grab(std::uint32_t id, const KeyCombo& combo);
    void ungrabAll();
    // Re-reads the server's keyboard and modifier mapping (after a layout change).
    void refreshKeyboardMapping();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;
    };
    std::function<void(std::uint32_t)> onPress_;
    std::map<std::uint32_t, Grab> grabs_;
    std::vector<std::uint32_t> keysyms_; // the server's mapping, per keycode and column
    std::uint8_t minKeycode_ = 0;
    std::uint8_t keysymsPerKeycode_ = 0;
    std::uint16_t numLockMask_ = 0x10; // Mod2 unless the modifier mapping says otherwise
    bool installed_ = false;
    // Queued presses check it, so none reaches a handler after this object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::uint8_t keycodeFor(std::uint32_t keysym) const;
    void ungrabVariants(const Grab& grab);
};

} // namespace quillora::platform
