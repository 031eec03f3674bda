#pragma once

#include "core/Capture/CapturedText.hpp"
#include "core/Capture/TextCaptureCoordinator.hpp"
#include "platform/x11/SystemClipboard.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora::app {

// The selection of the application in front, through three ways in a fixed order: PRIMARY
// (fast, leaves no trace), the browser script (nothing on Linux), then the simulated copy,
// which touches the clipboard and so comes last. The composition root owns one. The clipboard
// is borrowed and must outlive the service.
class TextCaptureService {
public:
    explicit TextCaptureService(platform::SystemClipboard& clipboard);

    // The first non-blank text of the strategies, trimmed, with its method; absent when none
    // finds any. Blocks up to about 300 ms: run it off the interface thread. Throws
    // CancellationError once `stop` is requested.
    std::optional<CapturedText> captureSelection(std::stop_token stop = {}) const;
    // The clipboard's text, trimmed; absent when empty, blank or marked secret.
    std::optional<std::string> clipboardText() const;

    // The strategies in their order (accessibility, appleScript, clipboardSimulated).
    std::vector<CaptureProvider> providers() const;
    const TextCaptureCoordinator& coordinator() const { return coordinator_; }

private:
    platform::SystemClipboard& clipboard_;
    TextCaptureCoordinator coordinator_;
};

} // namespace quillora::app
