#include "app/Platform/Capture/TextCaptureService.hpp"

#include "app/Platform/Capture/ClipboardCapture.hpp"
#include "app/Platform/Capture/SelectionTextCapture.hpp"
#include "app/Platform/Capture/SystemScriptCapture.hpp"

#include "core/Base/MainThread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace quillora::app {

TextCaptureService::TextCaptureService(std::shared_ptr<platform::SystemClipboard> clipboard,
                                       std::vector<CaptureProvider> providers)
    : clipboard_(std::move(clipboard)), ownProviders_(std::move(providers)) {}

std::shared_ptr<platform::SystemClipboard> TextCaptureService::makeSharedClipboard() {
    return std::shared_ptr<platform::SystemClipboard>(
        new platform::SystemClipboard(), [](platform::SystemClipboard* clipboard) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app || QThread::currentThread() == app->thread()) {
                delete clipboard;
                return;
            }
            // Once the program's loop has ended the deletion is dropped, with the clipboard:
            // the process is ending, and the application object must not be reached.
            MainThread::post([clipboard] { delete clipboard; });
        });
}

std::vector<CaptureProvider> TextCaptureService::providers() const {
    if (!ownProviders_.empty()) return ownProviders_;
    auto& clipboard = *clipboard_;
    return {
        {CaptureMethod::accessibility,
         [&clipboard](std::stop_token) { return SelectionTextCapture::selectedText(clipboard); }},
        {CaptureMethod::appleScript,
         [](std::stop_token) { return SystemScriptCapture::browserSelection(); }},
        {CaptureMethod::clipboardSimulated,
         [&clipboard](std::stop_token stop) {
             return ClipboardCapture::copyViaSimulatedCtrlC(clipboard, stop);
         }},
    };
}

std::optional<CapturedText> TextCaptureService::captureSelection(std::stop_token stop) const {
    const auto list = providers();
    return coordinator_.capture(list, stop);
}

std::optional<std::string> TextCaptureService::clipboardText() const {
    return ClipboardCapture::currentString(*clipboard_);
}

void TextCaptureService::readClipboardText(
    std::function<void(std::optional<std::string>)> done) const {
    clipboard_->readText(platform::SystemClipboard::Mode::clipboard,
                         [done = std::move(done)](std::optional<std::string> text) {
                             done(ClipboardCapture::trimmedText(text));
                         });
}

} // namespace quillora::app
