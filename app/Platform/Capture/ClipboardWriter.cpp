#include "app/Platform/Capture/ClipboardWriter.hpp"

#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "platform/x11/SystemClipboard.hpp"

namespace quillora::app {

void ClipboardWriter::write(const std::string& text) const {
    if (text.empty()) return;
    clipboard_.writeText(text);
    monitor_.markOwnChange();
}

} // namespace quillora::app
