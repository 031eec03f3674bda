#include "app/App/FeatureWindows.hpp"

#include "app/App/TrayNotices.hpp"
#include "core/Logging/Log.hpp"

namespace quillora::app {

void FeatureWindows::openHistory() {
    notices_.announceUnavailable("历史记录");
}
void FeatureWindows::openVocabulary() {
    notices_.announceUnavailable("生词本");
}
void FeatureWindows::openModelMarket() {
    notices_.announceUnavailable("本地模型市场");
}
void FeatureWindows::openSettings() {
    notices_.announceUnavailable("偏好设置");
}

void FeatureWindows::openReader(const std::optional<std::string>& text,
                                const std::optional<std::string>& url) {
    Log::ui().info("打开阅读器：文本 %{bool,public}d，地址 %{bool,public}d", text.has_value(),
                   url.has_value());
    notices_.announceUnavailable("对照阅读 / 文档翻译");
}

void FeatureWindows::openCompare() {
    notices_.announceUnavailable("多引擎对照");
}
void FeatureWindows::startImageTranslation() {
    notices_.announceUnavailable("图片翻译");
}

} // namespace quillora::app
