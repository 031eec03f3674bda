#include "core/Capture/TextCaptureCoordinator.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Logging/Log.hpp"

#include <exception>

namespace quillora {

std::optional<CapturedText>
TextCaptureCoordinator::capture(std::span<const CaptureProvider> providers,
                                std::stop_token stop) const {
    for (const CaptureProvider& provider : providers) {
        throwIfCancelled(stop);
        if (!provider.capture) continue;
        std::optional<std::string> answer;
        try {
            answer = provider.capture(stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& e) {
            // Strategies are meant to answer nothing on failure; one that throws is a fault
            // worth a line, but the next strategy may still find the selection. The message
            // stays private: it may quote what was selected.
            Log::capture().error("取词方式 %{public}s 出错：%s", toRaw(provider.method), e.what());
            continue;
        }
        if (!answer) continue;
        std::string text = unicode::trimmed(*answer);
        if (!text.empty()) return CapturedText{std::move(text), provider.method};
    }
    throwIfCancelled(stop);
    return std::nullopt;
}

} // namespace quillora
