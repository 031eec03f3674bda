/*
 * Registers hot keys as passive grabs on the X root window and reports their presses by
 * identifier. The keyboard mapping read at construction lets grab turn a stored key code into a
 * keysym and then a keycode; the result goes into grabs_, which nativeEventFilter searches for
 * each key event Qt hands it. Grabbing and releasing both derive their lock variants from the
 * current numLockMask_, so grabs should be released before the mapping is refreshed and taken
 * again afterwards.
 */
#include "platform/x11/X11HotkeyGrabber.hpp"

#include "platform/x11/QtX11Connection.hpp"
#include "platform/x11/X11Keymap.hpp"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace quillora::platform {
namespace {
constexpr std::uint16_t lockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint32_t numLockKeysym = 0xff7f;

xcb_connection_t* connection() {
    return qtX11Connection();
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}
} // namespace

bool X11HotkeyGrabber::isAvailable() {
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb") && connection();
}

X11HotkeyGrabber::X11HotkeyGrabber(std::function<void(std::uint32_t)> onPress)
    : onPress_(std::move(onPress)) {
    // Without an X connection the object stays inert: no filter is installed, and installed_ stays
    // false so the destructor has nothing to undo.
    if (!isAvailable()) return;
    refreshKeyboardMapping();
    qGuiApp->installNativeEventFilter(this);
    installed_ = true;
}

X11HotkeyGrabber::~X11HotkeyGrabber() {
    if (!installed_ || !qGuiApp) return; // the connection, and with it every grab, is gone
    ungrabAll();
    qGuiApp->removeNativeEventFilter(this);
}

void X11HotkeyGrabber::refreshKeyboardMapping() {
    xcb_connection_t* c = connection();
    if (!c) return;
    const xcb_setup_t* setup = xcb_get_setup(c);
    minKeycode_ = setup->min_keycode;
    // The range includes both ends, hence the added one: keycodes 8 to 255 make 248.
    const std::uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    // Cleared before the request, so that after a failed reply keycodeFor returns 0 instead of
    // searching an outdated table.
    keysyms_.clear();
    keysymsPerKeycode_ = 0;
    if (auto* reply = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr)) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
        keysymsPerKeycode_ = reply->keysyms_per_keycode;
        std::free(reply);
    }
    // Which modifier bit Num Lock sets differs between keyboards; Mod2 is only the usual one.
    const std::uint8_t numLock = keycodeFor(numLockKeysym);
    // The reply is a flat table of eight rows, one per modifier bit, each keycodes_per_modifier
    // wide. Num Lock found in row 4 gives 1 << 4 = 0x10, which is Mod2. If it is found in no row,
    // the mask keeps its previous value.
    if (auto* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < reply->keycodes_per_modifier; ++k)
                if (numLock != 0 && codes[mod * reply->keycodes_per_modifier + k] == numLock)
                    numLockMask_ = static_cast<std::uint16_t>(1u << mod);
        std::free(reply);
    }
}

// Searches column by column rather than key by key, so a key giving the symbol unshifted wins over
// a lower keycode that gives it only with Shift. With a minimum keycode of 8 and 7 keysyms per
// keycode, a hit at index 210 is column 0 of i = 30, so keycode 38. Zero means not found, as X
// keycodes start at 8.
std::uint8_t X11HotkeyGrabber::keycodeFor(std::uint32_t keysym) const {
    if (keysymsPerKeycode_ == 0) return 0;
    // Prefer the key that produces the symbol unshifted.
    for (int column = 0; column < keysymsPerKeycode_; ++column)
        for (std::size_t i = 0; i * keysymsPerKeycode_ + column < keysyms_.size(); ++i)
            if (keysyms_[i * keysymsPerKeycode_ + column] == keysym)
                return static_cast<std::uint8_t>(minKeycode_ + i);
    return 0;
}

X11HotkeyGrabber::Result X11HotkeyGrabber::grab(std::uint32_t id, const KeyCombo& combo) {
    xcb_connection_t* c = connection();
    if (!c) return {Status::failed};
    const auto keysym = X11Keymap::keysym(combo.keyCode);
    const std::uint8_t keycode = keysym ? keycodeFor(*keysym) : 0;
    if (keycode == 0) return {Status::unmappedKey};
    // The stored modifiers leave out the lock bits, because the event filter strips those before
    // it compares.
    const Grab wanted{keycode, X11Keymap::modifierMask(combo.modifiers)};
    // A passive grab fires only on an exact modifier state, so each lock combination needs its
    // own. For Control (0x4) with Num Lock on 0x10, the four masks are 0x4, 0x6, 0x14 and 0x16.
    const std::uint16_t variants[] = {0, lockMask, numLockMask_,
                                      static_cast<std::uint16_t>(lockMask | numLockMask_)};
    // Send all four requests first and collect their answers after: one round trip.
    xcb_void_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i)
        cookies[i] = xcb_grab_key_checked(c, 1, rootWindow(c), wanted.modifiers | variants[i],
                                          keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    int error = 0;
    for (auto& cookie : cookies)
        if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
            // The first error is the one reported, but the loop goes on so that each cookie is
            // checked and each error freed.
            if (error == 0) error = e->error_code;
            std::free(e);
        }
    if (error != 0) {
        // Release whatever variants did succeed; they would block the key for others.
        ungrabVariants(wanted);
        return {error == XCB_ACCESS ? Status::inUse : Status::failed, error};
    }
    // Recorded only once all four variants are held, so the filter never matches a combination
    // that was refused.
    grabs_[id] = wanted;
    return {Status::grabbed};
}

// Also called after a partly failed grab: ungrabbing a variant this client does not hold has no
// effect on the server. The requests are unchecked, so the flush is what sends them out.
void X11HotkeyGrabber::ungrabVariants(const Grab& grab) {
    xcb_connection_t* c = connection();
    if (!c) return;
    const std::uint16_t variants[] = {0, lockMask, numLockMask_,
                                      static_cast<std::uint16_t>(lockMask | numLockMask_)};
    for (std::uint16_t v : variants)
        xcb_ungrab_key(c, grab.keycode, rootWindow(c), grab.modifiers | v);
    xcb_flush(c);
}

void X11HotkeyGrabber::ungrabAll() {
    // A combination another registration of ours still holds stays grabbed.
    for (const auto& [id, grab] : grabs_)
        ungrabVariants(grab);
    grabs_.clear();
    if (xcb_connection_t* c = connection()) {
        // Make sure the server has seen the ungrabs before anyone else tries the keys.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

bool X11HotkeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || grabs_.empty()) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client through SendEvent; without it the plain
    // event type remains.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Drops the lock and mouse button bits: a press with Control and Num Lock has state 0x14, and
    // 0x14 & 0x4d leaves 0x4, equal to the stored modifiers.
    const std::uint16_t state = key->state & X11Keymap::relevantModifiers;
    for (const auto& [id, grab] : grabs_) {
        if (grab.keycode != key->detail || grab.modifiers != state) continue;
        if (type == XCB_KEY_PRESS) {
            // Queued: the action runs after this filter has returned to Qt.
            std::uint32_t pressed = id;
            // Captured by value as a weak pointer: the queued call can outlive this object, and a
            // failed lock() then stops it before onPress_ is touched.
            std::weak_ptr<int> alive = alive_;
            QMetaObject::invokeMethod(
                qGuiApp,
                [this, alive, pressed] {
                    if (alive.lock() && onPress_) onPress_(pressed);
                },
                Qt::QueuedConnection);
        }
        // A matching release is consumed as well, without a callback, so Qt sees neither half of
        // the hot key.
        return true;
    }
    return false;
}

} // namespace quillora::platform
