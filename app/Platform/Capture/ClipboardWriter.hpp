#pragma once

#include <string>

namespace quillora::platform {
class SystemClipboard;
}

namespace quillora::app {

class ClipboardMonitor;

// Every clipboard write of the program goes through here, so that the clipboard monitor never
// takes it for the user's copy. Both objects are borrowed for the writer's lifetime.
// Interface thread only.
class ClipboardWriter final {
public:
    ClipboardWriter(platform::SystemClipboard& clipboard, ClipboardMonitor& monitor)
        : clipboard_(clipboard), monitor_(monitor) {}

    // Puts `text` on the clipboard; empty text does nothing.
    void write(const std::string& text) const;

private:
    platform::SystemClipboard& clipboard_;
    ClipboardMonitor& monitor_;
};

} // namespace quillora::app
