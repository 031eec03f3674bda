#include "tests/app/UI/Floating/XTestPointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quillora::test {

XTestPointer::XTestPointer() : display_(XOpenDisplay(nullptr)) {}

XTestPointer::~XTestPointer() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XTestPointer::click(int x, int y, unsigned int button) {
    auto* display = static_cast<Display*>(display_);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, button, True, 0);
    XTestFakeButtonEvent(display, button, False, 0);
    XFlush(display);
}

} // namespace quillora::test
