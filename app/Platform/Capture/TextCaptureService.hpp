#pragma once

#include "core/Capture/CapturedText.hpp"
#include "core/Capture/TextCaptureCoordinator.hpp"
#include "platform/x11/SystemClipboard.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora::app {

// The selection of the application in front, through three ways in a fixed order: PRIMARY
// (fast, leaves no trace), the browser script (nothing on Linux), then the simulated copy,
// which touches the clipboard and so comes last. The composition root owns one and shares it
// with the captures running on their own threads, which may outlast the composition root; the
// service shares the clipboard with them in turn (see makeSharedClipboard).
class TextCaptureService {
public:
    // `providers` in place of the three ways, in their order (tests); empty: the three ways.
    explicit TextCaptureService(std::shared_ptr<platform::SystemClipboard> clipboard,
                                std::vector<CaptureProvider> providers = {});

    // A clipboard that may be shared with other threads: whichever thread drops the last
    // reference, it is deleted on the interface thread (it is a QObject of that thread), or
    // left to the process's end when there is no event loop left to delete it.
    static std::shared_ptr<platform::SystemClipboard> makeSharedClipboard();

    // The first non-blank text of the strategies, trimmed, with its method; absent when none
    // finds any. Blocks up to about 300 ms: run it off the interface thread. Throws
    // CancellationError once `stop` is requested.
    std::optional<CapturedText> captureSelection(std::stop_token stop = {}) const;
    // The clipboard's text, trimmed; absent when empty, blank, marked secret or not given by
    // its owner in time. Blocks while the owner answers: off the interface thread.
    std::optional<std::string> clipboardText() const;
    // clipboardText() without waiting: `done` gets it later, on the interface thread, while
    // the clipboard lives. Interface thread.
    void readClipboardText(std::function<void(std::optional<std::string>)> done) const;

    // The strategies in their order (accessibility, appleScript, clipboardSimulated).
    std::vector<CaptureProvider> providers() const;
    const TextCaptureCoordinator& coordinator() const { return coordinator_; }

private:
    std::shared_ptr<platform::SystemClipboard> clipboard_;
    std::vector<CaptureProvider> ownProviders_;
    TextCaptureCoordinator coordinator_;
};

} // namespace quillora::app
