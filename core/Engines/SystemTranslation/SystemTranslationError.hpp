#pragma once

#include "core/Errors/DomainError.hpp"

#include <optional>
#include <string>

namespace quillora {

// The failures of the on-device translator, each with the sentence shown to the user. The code
// is the kind's number.
class SystemTranslationError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.SystemTranslation";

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

private:
    SystemTranslationError(Kind kind, std::optional<std::string> package, std::string message)
        : DomainError(errorDomain, static_cast<long>(kind), std::move(message)), kind_(kind),
          package_(std::move(package)) {}

    Kind kind_;
    std::optional<std::string> package_;
};

} // namespace quillora
