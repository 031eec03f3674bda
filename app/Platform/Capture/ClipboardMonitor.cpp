#include "app/Platform/Capture/ClipboardMonitor.hpp"

#include "core/Base/UnicodeText.hpp"

namespace quillora::app {

ClipboardMonitor::ClipboardMonitor(platform::SystemClipboard& clipboard)
    : clipboard_(clipboard), lastChangeCount_(clipboard.changeCount()) {}

ClipboardMonitor::~ClipboardMonitor() = default;

void ClipboardMonitor::start() {
    stop();
    lastChangeCount_ = clipboard_.changeCount();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(intervalMs);
    // The timer belongs to the monitor, so it never fires for a monitor that is gone.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    timer_->start();
}

void ClipboardMonitor::stop() {
    timer_.reset();
}

void ClipboardMonitor::poll() {
    const std::uint64_t count = clipboard_.changeCount();
    if (count == lastChangeCount_) return;
    // A simulated copy has the clipboard on loan: look again once it has put it back.
    if (clipboard_.isProgramChangeInProgress()) return;
    lastChangeCount_ = count;
    // The newest content is the program's own write.
    if (count == clipboard_.ownChangeCount()) return;
    auto text = clipboard_.text(platform::SystemClipboard::Mode::clipboard);
    if (!text) return;
    std::string trimmed = unicode::trimmed(*text);
    if (trimmed.empty()) return;
    if (onChange) onChange(trimmed);
}

void ClipboardMonitor::markOwnChange() {
    lastChangeCount_ = clipboard_.changeCount();
}

} // namespace quillora::app
