#include "app/Platform/Capture/TextCaptureService.hpp"

#include "app/Platform/Capture/ClipboardCapture.hpp"
#include "app/Platform/Capture/SelectionTextCapture.hpp"
#include "app/Platform/Capture/SystemScriptCapture.hpp"

namespace quillora::app {

TextCaptureService::TextCaptureService(platform::SystemClipboard& clipboard)
    : clipboard_(clipboard) {}

std::vector<CaptureProvider> TextCaptureService::providers() const {
    auto& clipboard = clipboard_;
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
    return ClipboardCapture::currentString(clipboard_);
}

} // namespace quillora::app
