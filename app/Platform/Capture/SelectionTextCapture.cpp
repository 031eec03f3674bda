// Log.hpp before any Qt header: Qt defines "emit" as a macro.
#include "core/Logging/Log.hpp"

#include "app/Platform/Capture/SelectionTextCapture.hpp"

#include "app/Platform/PermissionsManager.hpp"
#include "platform/x11/InterfaceThread.hpp"
#include "platform/x11/X11Display.hpp"

namespace quillora::app {

std::optional<std::string>
SelectionTextCapture::selectedText(platform::SystemClipboard& clipboard) {
    if (!platform::onInterfaceThread([] { return PermissionsManager::isAccessibilityTrusted(); }))
        return std::nullopt;
    auto& display = platform::X11Display::shared();
    const auto owner = display.selectionOwner("PRIMARY");
    if (!owner) return std::nullopt;
    // A selection tool (xclip, xsel) owns PRIMARY from a window it never shows: its text was
    // put there on purpose and stands in no window behind, so it is taken whatever is active.
    if (const auto active = display.activeWindow();
        active && !display.sameClient(*owner, *active) && display.clientShowsAWindow(*owner)) {
        Log::capture().debug("PRIMARY 选区不属于当前活动窗口，忽略");
        return std::nullopt;
    }
    // Read over a connection of its own: an owner that does not answer holds only this thread,
    // and only for the reader's limit.
    return clipboard.text(platform::SystemClipboard::Mode::selection);
}

} // namespace quillora::app
