#include "core/Logging/Log.hpp"

#include "app/Platform/SpeechService.hpp"

#include "core/Base/UnicodeText.hpp"

namespace quillora::app {

namespace {

std::shared_ptr<SpeechService>& current() {
    static std::shared_ptr<SpeechService> service = std::make_shared<SpeechService>();
    return service;
}

} // namespace

void SpeechService::speak(const std::string& text, const std::optional<std::string>& language) {
    if (unicode::isBlank(text)) return;
    Log::ui().notice("朗读尚未提供：%ld 字（语言 %{public}s）", static_cast<long>(unicode::graphemeCount(text)),
                     language.value_or("自动"));
}

SpeechService& SpeechService::shared() { return *current(); }

void SpeechService::setShared(std::shared_ptr<SpeechService> service) {
    current() = service ? std::move(service) : std::make_shared<SpeechService>();
}

} // namespace quillora::app
