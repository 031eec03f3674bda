/*
 * Turns each failure of the on-device translator into a kind, an optional package name and a
 * finished sentence for the user.
 */
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"

namespace quillora {

std::string SystemTranslationError::unsupportedDirectionMessage() {
    return "本地系统翻译不支持该语言方向——请换目标语言或切换引擎";
}

// An empty name counts as no name, since the install command would otherwise end without a
// package.
std::string
SystemTranslationError::packNotInstalledMessage(const std::optional<std::string>& package) {
    // The program never installs packages itself: it tells the user what to run.
    if (!package || package->empty()) return "所需语言包未安装——请先安装该方向的 Apertium 语言包";
    return "所需语言包未安装——请先安装 " + *package + "（在终端运行 sudo apt install " + *package +
           "）";
}

SystemTranslationError SystemTranslationError::unsupportedDirection() {
    return {Kind::unsupportedDirection, std::nullopt, unsupportedDirectionMessage()};
}

SystemTranslationError
SystemTranslationError::packNotInstalled(std::optional<std::string> package) {
    // Built before the move below, which would leave nothing to name in the sentence.
    auto message = packNotInstalledMessage(package);
    return {Kind::packNotInstalled, std::move(package), std::move(message)};
}

// Shares its kind, and so code 2, with translatorDied(); only the message tells them apart.
SystemTranslationError SystemTranslationError::translatorCouldNotStart() {
    return {Kind::translatorFailed, std::nullopt, "系统翻译无法启动——请检查 Apertium 是否完整安装"};
}

SystemTranslationError SystemTranslationError::translatorDied() {
    return {Kind::translatorFailed, std::nullopt, "系统翻译进程意外退出，请重试"};
}

} // namespace quillora
