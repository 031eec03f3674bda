#pragma once

namespace quillora::test {

// Clicks like a user at a position of the X screen, from a connection of its own (another
// client's input, as far as the application under test can tell).
class XTestPointer {
public:
    XTestPointer();
    ~XTestPointer();
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    // Presses and releases `button` (1 left, 3 right) at (x, y) of the root window.
    void click(int x, int y, unsigned int button = 1);

private:
    void* display_;
};

} // namespace quillora::test
