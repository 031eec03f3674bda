#pragma once

#include "core/Errors/DomainError.hpp"

#include <stop_token>
#include <string>
#include <vector>

namespace quillora::app {

// The desktop's way of installing distribution packages for the user (with its own
// confirmation and password prompt), so that the program itself never runs a package manager
// or holds a privilege.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;

    // Whether an installer answers on this desktop now. Cheap; asked each time it matters.
    virtual bool isAvailable() const = 0;
    // Installs `packages` and returns once they are installed. Blocks (the user may take
    // minutes to confirm); run it off the interface thread. Throws PackageInstallError when the
    // installer fails, is refused by the user or cannot be reached. Thread-safe.
    virtual void install(const std::vector<std::string>& packages, std::stop_token stop) = 0;
};

// An installation that did not happen; the message says why, for the log.
class PackageInstallError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.PackageInstall";
    explicit PackageInstallError(std::string message)
        : DomainError(errorDomain, 1, std::move(message)) {}
};

} // namespace quillora::app
