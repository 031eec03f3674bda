#pragma once

#include "core/Capture/CaptureMethod.hpp"
#include "core/Capture/CapturedText.hpp"

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace quillora {

// One way of reading the current selection. `capture` blocks (a simulated copy waits for the
// clipboard to change), so the caller runs the whole capture off the interface thread; it
// answers nothing when its way finds no text or fails, and should return soon once the stop
// token is requested.
struct CaptureProvider {
    CaptureMethod method;
    std::function<std::optional<std::string>(std::stop_token)> capture;
};

// The order-and-fallback rule of selection capture, free of any platform call: providers run
// one after another and the first non-blank text wins. Stateless; runs the providers on the
// caller's thread.
class TextCaptureCoordinator {
public:
    TextCaptureCoordinator() = default;

    // Runs the providers in list order until one answers text that is not blank, and returns
    // that text trimmed at both ends (inner white space and line breaks stay) with the
    // provider's method. Later providers are not run once one succeeds: a simulated copy must
    // not touch the clipboard when the selection was already read. Absent when every provider
    // answers nothing or blank text, or when the list is empty.
    //
    // A provider that throws counts as one that found nothing, so one broken way never hides
    // the next. Cancellation is not "nothing found": once `stop` is requested before a
    // provider runs, or a provider throws CancellationError, this throws CancellationError,
    // and the caller must not open an empty translator for it.
    std::optional<CapturedText> capture(std::span<const CaptureProvider> providers,
                                        std::stop_token stop = {}) const;
};

} // namespace quillora
