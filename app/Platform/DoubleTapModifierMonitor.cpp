#include "core/Logging/Log.hpp"

#include "app/Platform/DoubleTapModifierMonitor.hpp"

#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <bitset>
#include <optional>
#include <vector>

namespace quillora::app {
namespace {

// What a key code means to the gesture, from the first keysym of its key.
enum class KeyRole : std::uint8_t {
    ordinary, // any key that types, moves or edits
    inert,    // Caps Lock, Num Lock, AltGr (ISO_Level3_Shift), Mode_switch, Hyper: no part
    alt,
    ctrl,
    super,
    shift,
};

KeyRole roleOf(KeySym sym) {
    switch (sym) {
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return KeyRole::alt;
    case XK_Control_L:
    case XK_Control_R:
        return KeyRole::ctrl;
    case XK_Super_L:
    case XK_Super_R:
        return KeyRole::super;
    case XK_Shift_L:
    case XK_Shift_R:
        return KeyRole::shift;
    default:
        return IsModifierKey(sym) ? KeyRole::inert : KeyRole::ordinary;
    }
}

ModifierFlags flagOf(KeyRole role) {
    switch (role) {
    case KeyRole::alt:
        return ModifierFlags::option;
    case KeyRole::ctrl:
        return ModifierFlags::command;
    case KeyRole::super:
        return ModifierFlags::control;
    case KeyRole::shift:
        return ModifierFlags::shift;
    default:
        return {};
    }
}

const ModifierFlags allFour{ModifierFlags::command, ModifierFlags::option, ModifierFlags::control,
                            ModifierFlags::shift};

} // namespace

// A private Xlib connection that selects raw key events on the root window. Raw events are
// copies of what the keyboard device did, sent to the root whatever window has the focus
// (another application's or one of ours), so a single source stands for both a system-wide
// and an in-application monitor, and nothing is grabbed: every window still gets its keys.
// The modifier state is tracked here from the key codes, since raw events carry none.
struct DoubleTapModifierMonitor::XSource {
    Display* display = nullptr;
    int opcode = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<KeyRole, 256> roles{};
    std::bitset<256> down; // modifier and inert keys held now
    std::uint32_t lastTime = 0;
    std::uint64_t wraps = 0;

    ~XSource() {
        notifier.reset();
        if (display) XCloseDisplay(display);
    }

    void readKeymap() {
        roles.fill(KeyRole::ordinary);
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode),
                                           maxCode - minCode + 1, &perCode);
        if (!syms) return;
        for (int code = minCode; code <= maxCode && code < 256 && perCode > 0; ++code) {
            const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - minCode) * perCode;
            KeySym sym = row[0];
            if (sym == NoSymbol && perCode > 1) sym = row[1];
            roles[code] = roleOf(sym);
        }
        XFree(syms);
    }

    // Keys already held when listening starts (a Ctrl the user is still holding) count.
    void readHeldKeys() {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (int code = 0; code < 256; ++code)
            if (roles[code] != KeyRole::ordinary && (keys[code / 8] >> (code % 8)) & 1)
                down.set(code);
    }

    ModifierFlags flags() const {
        ModifierFlags held;
        for (int code = 0; code < 256; ++code)
            if (down.test(code)) held.insert(flagOf(roles[code]));
        return held;
    }

    // Server time is 32-bit milliseconds and wraps after 49.7 days; the detector needs a
    // clock that never steps back.
    double seconds(Time time) {
        const auto t = static_cast<std::uint32_t>(time);
        if (t < lastTime && lastTime - t > 0x80000000u) ++wraps;
        lastTime = t;
        return static_cast<double>((wraps << 32) | t) / 1000.0;
    }

    std::optional<KeyEvent> translate(int keycode, bool pressed, Time time) {
        if (keycode < 0 || keycode > 255) return std::nullopt;
        const double at = seconds(time);
        if (roles[keycode] == KeyRole::ordinary) {
            // Releases of ordinary keys say nothing the press did not.
            if (!pressed) return std::nullopt;
            return KeyEvent{KeyEvent::Kind::keyDown, flags(), at};
        }
        // A repeat of a held modifier, or a release whose press came before we listened.
        if (down.test(keycode) == pressed) return std::nullopt;
        down.set(keycode, pressed);
        return KeyEvent{KeyEvent::Kind::flagsChanged, flags(), at};
    }
};

DoubleTapModifierMonitor::DoubleTapModifierMonitor() : context_(std::make_unique<QObject>()) {}

DoubleTapModifierMonitor::~DoubleTapModifierMonitor() = default;

ModifierFlags DoubleTapModifierMonitor::flag(Modifier modifier) {
    switch (modifier) {
    case Modifier::option:
        return ModifierFlags::option;
    case Modifier::command:
        return ModifierFlags::command;
    case Modifier::control:
        return ModifierFlags::control;
    case Modifier::shift:
        return ModifierFlags::shift;
    }
    return {};
}

void DoubleTapModifierMonitor::start(Modifier modifier, std::int64_t intervalMs,
                                     std::function<void()> onTrigger) {
    stop();
    target_ = modifier;
    detector_ = ModifierDoubleTapDetector(static_cast<double>(intervalMs) / 1000.0, maxHold);
    lastTargetDown_ = false;
    onTrigger_ = std::move(onTrigger);
    started_ = true;
    handledEvents_ = 0;
    openSource();
    // The key by the name this desktop gives it (Alt, not the stored "option").
    Log::app().info("双击修饰键手势已启用：%{public}s / %{public}ldms", label(modifier),
                    intervalMs);
}

void DoubleTapModifierMonitor::stop() {
    ++generation_;
    source_.reset();
    onTrigger_ = nullptr;
    started_ = false;
}

void DoubleTapModifierMonitor::handle(const KeyEvent& event) {
    using Event = ModifierDoubleTapDetector::Event;
    ++handledEvents_;
    if (event.kind == KeyEvent::Kind::keyDown) {
        detector_.handle(Event::other, event.timestamp);
        return;
    }
    const ModifierFlags own = flag(target_);
    const bool targetDown = event.flags.contains(own);
    if (!event.flags.isDisjoint(allFour.subtracting(own))) {
        // Remembering the target's state here keeps its release after a chord from passing
        // for the end of a first tap.
        lastTargetDown_ = targetDown;
        detector_.handle(Event::other, event.timestamp);
        return;
    }
    if (targetDown == lastTargetDown_) return; // Caps Lock and the like
    lastTargetDown_ = targetDown;
    if (!detector_.handle(targetDown ? Event::targetDown : Event::targetUp, event.timestamp))
        return;
    // A copy: the trigger may stop or restart this monitor, which replaces onTrigger_.
    if (auto trigger = onTrigger_) trigger();
}

void DoubleTapModifierMonitor::openSource() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = nullptr;
    if (x11 && QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The server Qt talks to, even when it was named by -display rather than $DISPLAY.
        Display* qtDisplay = x11->display();
        display = XOpenDisplay(qtDisplay ? DisplayString(qtDisplay) : nullptr);
    }
    auto source = std::make_unique<XSource>();
    source->display = display;
    int event = 0, error = 0;
    // 2.1 or later: a 2.0 client gets no raw events while another client holds a keyboard
    // grab, and desktops grab Super, menus grab everything.
    int major = 2, minor = 2;
    if (!display || !XQueryExtension(display, "XInputExtension", &source->opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        if (!unavailableLogged_)
            Log::app().notice("双击修饰键手势不可用：当前桌面会话不是 X11（如 Wayland），"
                              "或 X 服务器不支持 XInput 2.1");
        unavailableLogged_ = true;
        return;
    }
    source->readKeymap();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // After selecting, so that no press falls between the snapshot and the first event.
    source->readHeldKeys();
    source->notifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(source->notifier.get(), &QSocketNotifier::activated, context_.get(),
                     [this] { readSource(); });
    source_ = std::move(source);
    // The round trips above may have queued events already; the socket will not say so.
    readSource();
}

void DoubleTapModifierMonitor::readSource() {
    XSource& source = *source_;
    std::vector<KeyEvent> events;
    while (XPending(source.display) > 0) {
        XEvent event;
        XNextEvent(source.display, &event);
        if (event.type == MappingNotify) {
            // Sent to every client when the layout changes.
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request != MappingPointer) source.readKeymap();
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != source.opcode) continue;
        if (!XGetEventData(source.display, cookie)) continue;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            if (auto key =
                    source.translate(raw->detail, cookie->evtype == XI_RawKeyPress, raw->time))
                events.push_back(*key);
        }
        XFreeEventData(source.display, cookie);
    }
    if (events.empty()) return;
    // Handled after the notifier's signal has returned: the trigger may stop or restart the
    // monitor, which destroys this source and its notifier. Events of a source that has been
    // replaced in the meantime are dropped.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, generation = generation_, events = std::move(events)] {
            for (const KeyEvent& key : events) {
                if (generation != generation_) return;
                handle(key);
            }
        },
        Qt::QueuedConnection);
}

} // namespace quillora::app
