#include "platform/x11/X11RawInputWatcher.hpp"

#include "core/Logging/Log.hpp"
#include "platform/x11/XcbTree.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace quillora::platform {

namespace {
// A bound on the search of a frame, which a press on another client's busy window (one with
// many native children) would otherwise pay for in round trips.
constexpr std::size_t maxWindowsPerLevel = 64;
} // namespace

X11RawInputWatcher::X11RawInputWatcher(QObject* parent) : QObject(parent) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb") || !x11->connection())
        return;
    const xcb_setup_t* setup = xcb_get_setup(x11->connection());
    ownBase_ = setup->resource_id_base;
    ownMask_ = setup->resource_id_mask;
    // The server Qt talks to, even when it was named by -display rather than $DISPLAY.
    Display* qtDisplay = x11->display();
    Display* display = XOpenDisplay(qtDisplay ? DisplayString(qtDisplay) : nullptr);
    if (!display) return;
    int event = 0, error = 0;
    // 2.1 or later: a 2.0 client gets no raw events while another client holds a grab, and
    // window managers grab the pointer and keyboard for moves and menus.
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        Log::ui().notice("X 服务器不支持 XInput 2.1：点击别处或在别的程序里按 Esc 不会关闭窗口");
        XCloseDisplay(display);
        return;
    }
    escapeKeycode_ = XKeysymToKeycode(display, XK_Escape);
    wmState_ = static_cast<unsigned long>(XInternAtom(display, "WM_STATE", False));
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
    display_ = display;
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

X11RawInputWatcher::~X11RawInputWatcher() {
    notifier_.reset();
    if (display_) XCloseDisplay(display_);
}

bool X11RawInputWatcher::isOwn(unsigned long window) const {
    return window != None && ownMask_ != 0 && (window & ~ownMask_) == ownBase_;
}

bool X11RawInputWatcher::ownWindowUnderPointer() {
    Display* display = display_;
    Window at = DefaultRootWindow(display);
    Window topLevel = None;
    // Down the stack of windows under the pointer: a window manager's frame, then the client
    // window inside it, then any native children. Ours when any of them is.
    for (int depth = 0; depth < 16; ++depth) {
        Window root = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int keys = 0;
        if (!XQueryPointer(display, at, &root, &child, &rootX, &rootY, &x, &y, &keys)) break;
        if (child == None) break;
        if (isOwn(child)) return true;
        if (topLevel == None) topLevel = child;
        at = child;
    }
    // Over a title bar or a border the chain ends in the window manager's frame, whose client
    // window lies beside the pointer: the frame of one of our windows counts as ours.
    return topLevel != None && framesOwnWindow(topLevel);
}

bool X11RawInputWatcher::framesOwnWindow(unsigned long topLevel) {
    xcb_connection_t* connection = XGetXCBConnection(display_);
    // A frame holds its client directly or inside a wrapper or two. Only a window the window
    // manager manages (it carries WM_STATE) makes the frame ours: a panel that embeds one of
    // our windows (the tray icon in a tray host) stays another program's.
    std::vector<xcb_window_t> level{static_cast<xcb_window_t>(topLevel)};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        // A window gone meanwhile has no children: the search ends there.
        std::vector<xcb_window_t> next, ours;
        for (const xcb_window_t child : childrenOfLevel(connection, level))
            (isOwn(child) ? ours : next).push_back(child);
        std::vector<xcb_get_property_cookie_t> states;
        for (const xcb_window_t window : ours)
            states.push_back(
                xcb_get_property(connection, 0, window, wmState_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
        bool managed = false;
        for (const xcb_get_property_cookie_t cookie : states) {
            xcb_generic_error_t* error = nullptr;
            xcb_get_property_reply_t* state = xcb_get_property_reply(connection, cookie, &error);
            std::free(error);
            if (state && state->type != XCB_NONE) managed = true;
            std::free(state);
        }
        if (managed) return true;
        // Nothing of ours is looked into: its native children are no frames.
        if (next.size() > maxWindowsPerLevel) next.resize(maxWindowsPerLevel);
        level = std::move(next);
    }
    return false;
}

bool X11RawInputWatcher::ownWindowFocused() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return isOwn(focus);
}

void X11RawInputWatcher::readEvents() {
    Display* display = display_;
    // The pointer, frame and focus queries below may read further events into the queue, which
    // the socket no longer announces: go on until the queue is empty.
    while (XPending(display) > 0) {
        bool button = false, escape = false;
        unsigned long escapeTime = 0;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                escapeKeycode_ = XKeysymToKeycode(display, XK_Escape);
                continue;
            }
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode_) continue;
            if (!XGetEventData(display, cookie)) continue;
            const auto* raw = static_cast<XIRawEvent*>(cookie->data);
            const int detail = raw->detail;
            // Left (1) and right (3) only: the middle button (2) pastes the selection into
            // the window under it, buttons 4 and up are wheel steps. Raw numbers come before
            // the user's button map, and a left-handed map only swaps 1 and 3.
            if (cookie->evtype == XI_RawButtonPress && (detail == 1 || detail == 3)) button = true;
            if (cookie->evtype == XI_RawKeyPress && detail != 0 && detail == escapeKeycode_) {
                escape = true;
                escapeTime = raw->time;
            }
            XFreeEventData(display, cookie);
        }
        const bool overOwn = button && ownWindowUnderPointer();
        const bool focusOwn = escape && ownWindowFocused();
        // Reported after the notifier's signal has returned: a handler may delete this watcher
        // and with it the notifier; a report still queued then is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, button, escape, overOwn, focusOwn, escapeTime] {
                QPointer<X11RawInputWatcher> self(this);
                if (button) emit buttonPressed(overOwn);
                if (escape && self) emit escapePressed(focusOwn, escapeTime);
            },
            Qt::QueuedConnection);
    }
}

} // namespace quillora::platform
