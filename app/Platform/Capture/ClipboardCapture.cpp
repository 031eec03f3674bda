// Log.hpp before any Qt header: Qt defines "emit" as a macro.
#include "core/Logging/Log.hpp"

#include "app/Platform/Capture/ClipboardCapture.hpp"

#include "app/Platform/PermissionsManager.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/UnicodeText.hpp"
#include "platform/x11/InterfaceThread.hpp"
#include "platform/x11/TerminalWindows.hpp"
#include "platform/x11/X11Display.hpp"

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace quillora::app {
namespace {
using platform::SystemClipboard;

bool onInterfaceThreadNow() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void pause() {
    // On the interface thread the clipboard's change events arrive through the event loop.
    if (onInterfaceThreadNow()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::this_thread::sleep_for(ClipboardCapture::pollInterval);
}

bool frontWindowIsTerminal() {
    auto& display = platform::X11Display::shared();
    const auto window = display.frontWindow();
    if (!window) return false;
    const auto cls = display.windowClass(*window);
    return cls && platform::TerminalWindows::isTerminal(cls->instanceName, cls->className);
}

void restore(SystemClipboard& clipboard, const platform::ClipboardSnapshot& saved) {
    if (!platform::onInterfaceThread([&] { return clipboard.restore(saved); }))
        Log::capture().error("恢复剪贴板原内容失败");
}
} // namespace

std::optional<std::string> ClipboardCapture::currentString(SystemClipboard& clipboard) {
    return trimmedText(clipboard.text(SystemClipboard::Mode::clipboard));
}

std::optional<std::string> ClipboardCapture::trimmedText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = unicode::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::string> ClipboardCapture::copyViaSimulatedCtrlC(SystemClipboard& clipboard,
                                                                   std::stop_token stop) {
    if (!platform::onInterfaceThread([] { return PermissionsManager::isAccessibilityTrusted(); }))
        return std::nullopt;
    if (frontWindowIsTerminal()) {
        Log::capture().debug("前台窗口是终端，跳过模拟复制");
        return std::nullopt;
    }
    // What the user had copied, to be put back whole; an owner that does not give it in time
    // leaves nothing to put back, and formats beyond the reader's byte limit could not be put
    // back: in both cases the clipboard is not touched.
    const auto kept = clipboard.snapshot();
    if (!kept) {
        Log::capture().notice("剪贴板所有者未及时应答，跳过模拟复制");
        return std::nullopt;
    }
    const platform::ClipboardSnapshot& saved = *kept;
    if (!saved.leftOut.empty()) {
        std::string names;
        for (const std::string& name : saved.leftOut)
            names += (names.empty() ? "" : ", ") + name;
        Log::capture().notice("剪贴板内容过大，以下格式无法保存，跳过模拟复制：%{public}s", names);
        return std::nullopt;
    }
    SystemClipboard::ProgramChange loan(clipboard);
    const std::uint64_t before = clipboard.changeCount();
    if (!platform::X11Display::shared().sendCopyShortcut()) return std::nullopt;

    bool changed = false;
    for (int look = 1; look <= pollCount; ++look) {
        if (clipboard.changeCount() != before) {
            changed = true;
            break;
        }
        if (stop.stop_requested()) {
            restore(clipboard, saved);
            throw CancellationError{};
        }
        pause();
    }
    if (!changed && clipboard.changeCount() == before) {
        restore(clipboard, saved);
        return std::nullopt;
    }
    auto text = clipboard.text(SystemClipboard::Mode::clipboard);
    restore(clipboard, saved);
    return text;
}

} // namespace quillora::app
