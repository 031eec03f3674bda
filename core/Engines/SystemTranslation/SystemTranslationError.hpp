#pragma once

#include <exception>
#include <optional>
#include <string>

namespace quillora {

// The failures of the on-device translator, each with the sentence shown to the user.
class SystemTranslationError : public std::exception {
public:
    enum class Kind {
        unsupportedDirection, // nothing provides the direction (or a language was not given)
        packNotInstalled,     // a package provides it; the message names it and the command
        translatorFailed,     // the translator process could not start or died mid-request
    };

    static SystemTranslationError unsupportedDirection();
    static SystemTranslationError packNotInstalled(std::optional<std::string> package);
    // Both of kind translatorFailed.
    static SystemTranslationError translatorCouldNotStart();
    static SystemTranslationError translatorDied();

    // "本地系统翻译不支持该语言方向——请换目标语言或切换引擎".
    static std::string unsupportedDirectionMessage();
    // "所需语言包未安装——请先安装 apertium-fr-es（在终端运行 sudo apt install apertium-fr-es）".
    static std::string packNotInstalledMessage(const std::optional<std::string>& package);

    Kind kind() const { return kind_; }
    // The package to install, for packNotInstalled.
    const std::optional<std::string>& package() const { return package_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    SystemTranslationError(Kind kind, std::optional<std::string> package, std::string message)
        : kind_(kind), package_(std::move(package)), message_(std::move(message)) {}

    Kind kind_;
    std::optional<std::string> package_;
    std::string message_;
};

} // namespace quillora
