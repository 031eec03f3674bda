/*
 * Sends fake pointer and key events to the X server through XTest, over one connection opened in
 * the constructor and closed in the destructor. Each public action ends in XSync, so the server
 * has handled its events before the call returns. click and drag are built from moveTo, press and
 * release. isOpen() must be true before an event is sent.
 */
#include "tests/app/UI/Floating/XTestPointer.hpp"

#include "tests/app/Platform/X11TestClient.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quillora::test {

XTestPointer::XTestPointer() : display_(XOpenDisplay(nullptr)) {}

XTestPointer::~XTestPointer() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XTestPointer::click(int x, int y, unsigned int button) {
    moveTo(x, y);
    press(button);
    release(button);
}

void XTestPointer::moveTo(int x, int y) {
    auto* display = static_cast<Display*>(display_);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XSync(display, False);
}

void XTestPointer::press(unsigned int button) {
    auto* display = static_cast<Display*>(display_);
    XTestFakeButtonEvent(display, button, True, 0);
    XSync(display, False);
}

void XTestPointer::release(unsigned int button) {
    auto* display = static_cast<Display*>(display_);
    XTestFakeButtonEvent(display, button, False, 0);
    XSync(display, False);
}

void XTestPointer::drag(int x, int y, int dx, int dy) {
    using namespace std::chrono_literals;
    const auto pause = [](std::chrono::milliseconds time) {
        pumpUntil([] { return false; }, time);
    };
    moveTo(x, y);
    pause(50ms);
    press();
    pause(150ms); // a window manager starts its move on the press
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i) {
        // Counts from the start point each time, so rounding never adds up: dx = 25 gives 2, 5, 7
        // and so on, and step 10 lands exactly on x + 25.
        moveTo(x + dx * i / steps, y + dy * i / steps);
        pause(20ms);
    }
    pause(50ms);
    release();
    pause(150ms);
}

void XTestPointer::tapKey(unsigned long keysym) {
    auto* display = static_cast<Display*>(display_);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
}

} // namespace quillora::test
