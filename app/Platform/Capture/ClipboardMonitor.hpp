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
// simulated copy), or content a password manager marked secret. The text of a change is read
// off the interface thread (SystemClipboard::readText), one read at a time; an owner that does
// not answer in time gives nothing, and the polls go on meanwhile. Interface thread only; the
// clipboard is borrowed and must outlive the monitor.
class ClipboardMonitor {
public:
    static constexpr int intervalMs = 400;

    explicit ClipboardMonitor(platform::SystemClipboard& clipboard);
    ~ClipboardMonitor();

    // Called with the trimmed new text, on the interface thread, once the read that a poll
    // started has its answer.
    std::function<void(const std::string&)> onChange;

    // (Re)starts polling from the current count: a change made while stopped is not reported.
    void start();
    void stop();
    bool isRunning() const { return timer_ != nullptr; }
    // One look at the clipboard; the timer calls it. A change starts a read of its text.
    void poll();
    // True while the text of a change is being read.
    bool isReading() const { return reading_; }
    // The write just made is the program's own.
    void markOwnChange();

    std::uint64_t lastChangeCount() const { return lastChangeCount_; }

private:
    platform::SystemClipboard& clipboard_;
    std::unique_ptr<QTimer> timer_;
    std::uint64_t lastChangeCount_;
    bool reading_ = false;
    // Grows at every start, stop and own change: a read started before one of them is dropped.
    std::uint64_t generation_ = 0;
    // Expires with the monitor, so that a read answered after it has gone is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
