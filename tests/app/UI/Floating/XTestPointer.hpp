#pragma once

namespace quillora::test {

// Clicks and drags like a user at positions of the X screen, from a connection of its own
// (another client's input, as far as the application under test can tell).
class XTestPointer {
public:
    XTestPointer();
    ~XTestPointer();
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    // Presses and releases `button` (1 left, 3 right) at (x, y) of the root window.
    void click(int x, int y, unsigned int button = 1);
    void moveTo(int x, int y);
    void press(unsigned int button = 1);
    void release(unsigned int button = 1);
    // A left-button drag from (x, y) by (dx, dy) at a hand's pace, turning the Qt event loop
    // between the steps so that the application and a window manager can follow.
    void drag(int x, int y, int dx, int dy);
    // Presses and releases the key of `keysym` (an X keysym, such as XK_Escape).
    void tapKey(unsigned long keysym);

private:
    void* display_;
};

} // namespace quillora::test
