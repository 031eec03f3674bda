/*
 * Listens for button presses on the whole X display over a private Xlib connection and reports
 * left, middle and right ones as a Qt signal with the pointer position. The constructor selects
 * raw presses on the root window and hands the connection's socket to a notifier, which runs
 * readEvents() whenever data arrives. If the set-up stops early, display_ stays null and no signal
 * is sent.
 */
#include "core/Logging/Log.hpp"

#include "app/UI/Floating/OutsideClickWatcher.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace quillora::app {

OutsideClickWatcher::OutsideClickWatcher(QObject* parent) : QObject(parent) {
    if (QGuiApplication::platformName() != "xcb") return;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        Log::ui().error("浮窗：X 服务器没有 XInput 2，点击外部不会关闭浮窗");
        XCloseDisplay(display);
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // Sends the buffered selection now: the notifier only waits for input, so nothing else here
    // would push it out.
    XFlush(display);
    display_ = display;
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

OutsideClickWatcher::~OutsideClickWatcher() {
    // The notifier goes first because it watches the socket that XCloseDisplay() closes.
    notifier_.reset();
    if (display_) XCloseDisplay(display_);
}

void OutsideClickWatcher::readEvents() {
    Display* display = display_;
    // Drains the queue: Xlib may read several events from the socket at once, and the notifier
    // would not fire again for those.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_) continue;
        if (!XGetEventData(display, cookie)) continue;
        int button = 0;
        if (cookie->evtype == XI_RawButtonPress)
            button = static_cast<XIRawEvent*>(cookie->data)->detail;
        XFreeEventData(display, cookie);
        // Buttons 4 and up are wheel steps, not clicks.
        if (button < 1 || button > 3) continue;
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int keys = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x,
                           &y, &keys))
            continue;
        const QScreen* screen = QGuiApplication::primaryScreen();
        // With a ratio of 2, root position 300, 120 is reported as 150, 60.
        const double ratio = screen ? screen->devicePixelRatio() : 1.0;
        emit pressed(QPoint(static_cast<int>(rootX / ratio), static_cast<int>(rootY / ratio)));
    }
}

} // namespace quillora::app
