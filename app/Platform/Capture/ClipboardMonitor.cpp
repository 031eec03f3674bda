// Threads: everything here runs on the interface thread; the one read a poll starts runs
// elsewhere (SystemClipboard::readText) and answers here, queued. `reading_` lets one read out
// at a time, and is cleared by its answer, which SystemClipboard always delivers while the
// clipboard lives (the clipboard outlives the monitor); an answer arriving after the monitor
// went is dropped through `alive_`. A change during the read is not lost: the answer is
// dropped when the count moved, and the next poll, seeing the count differ from the last one
// seen, reads it.
#include "app/Platform/Capture/ClipboardMonitor.hpp"

#include "app/Platform/Capture/ClipboardCapture.hpp"

namespace quillora::app {

ClipboardMonitor::ClipboardMonitor(platform::SystemClipboard& clipboard)
    : clipboard_(clipboard), lastChangeCount_(clipboard.changeCount()) {}

ClipboardMonitor::~ClipboardMonitor() = default;

void ClipboardMonitor::start() {
    stop();
    ++generation_;
    lastChangeCount_ = clipboard_.changeCount();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(intervalMs);
    // The timer belongs to the monitor, so it never fires for a monitor that is gone.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    timer_->start();
}

void ClipboardMonitor::stop() {
    timer_.reset();
    ++generation_;
}

void ClipboardMonitor::poll() {
    // One read at a time: the poll after its answer looks again.
    if (reading_) return;
    const std::uint64_t count = clipboard_.changeCount();
    if (count == lastChangeCount_) return;
    // A simulated copy has the clipboard on loan: look again once it has put it back.
    if (clipboard_.isProgramChangeInProgress()) return;
    lastChangeCount_ = count;
    // The newest content is the program's own write.
    if (count == clipboard_.ownChangeCount()) return;
    reading_ = true;
    std::weak_ptr<int> alive = alive_;
    const std::uint64_t generation = generation_;
    clipboard_.readText(platform::SystemClipboard::Mode::clipboard,
                        [this, alive, generation, count](std::optional<std::string> text) {
                            if (alive.expired()) return;
                            reading_ = false;
                            // Stopped, restarted or written to by the program meanwhile; or
                            // changed again, which the next poll reads.
                            if (generation != generation_ || clipboard_.changeCount() != count)
                                return;
                            const auto trimmed = ClipboardCapture::trimmedText(text);
                            if (trimmed && onChange) onChange(*trimmed);
                        });
}

void ClipboardMonitor::markOwnChange() {
    lastChangeCount_ = clipboard_.changeCount();
    ++generation_;
}

} // namespace quillora::app
