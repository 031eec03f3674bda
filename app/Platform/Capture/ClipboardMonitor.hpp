#pragma once

#include "platform/x11/SystemClipboard.hpp"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillora::app {

// Reports every new text the user copies, for the translate-on-copy setting: polls the
// clipboard's change count every 0.4 s on the interface thread. Never reports what was there
// when it was made or started, the program's own writes (its copies and the restore after a
// simulated copy), or content a password manager marked secret. Interface thread only; the
// clipboard is borrowed and must outlive the monitor.
class ClipboardMonitor {
public:
    static constexpr int intervalMs = 400;

    explicit ClipboardMonitor(platform::SystemClipboard& clipboard);
    ~ClipboardMonitor();

    // Called with the trimmed new text, on the interface thread.
    std::function<void(const std::string&)> onChange;

    // (Re)starts polling from the current count: a change made while stopped is not reported.
    void start();
    void stop();
    bool isRunning() const { return timer_ != nullptr; }
    // One look at the clipboard; the timer calls it.
    void poll();
    // The write just made is the program's own.
    void markOwnChange();

    std::uint64_t lastChangeCount() const { return lastChangeCount_; }

private:
    platform::SystemClipboard& clipboard_;
    std::unique_ptr<QTimer> timer_;
    std::uint64_t lastChangeCount_;
};

} // namespace quillora::app
