#pragma once

#include "app/Platform/Packages/PackageInstaller.hpp"

#include <QDBusConnection>

namespace quillora::app {

// Installs packages through PackageKit: the session's installer interface
// (org.freedesktop.PackageKit.Modify.InstallPackageNames on the session bus, served by the
// desktop's software centre), which shows its own confirmation and then has the PackageKit
// daemon on the system bus do the work. It is available only when both are there: the
// session interface and the daemon on the system bus (running or activatable).
class PackageKitInstaller final : public PackageInstaller {
public:
    static constexpr const char* serviceName = "org.freedesktop.PackageKit";
    static constexpr const char* objectPath = "/org/freedesktop/PackageKit";
    static constexpr const char* interfaceName = "org.freedesktop.PackageKit.Modify";
    // How long one installation may take before the call gives up; the caller's own limit
    // is shorter.
    static constexpr int callTimeoutMs = 600'000;

    // The user's buses.
    PackageKitInstaller();
    // Other buses (tests: a private session bus standing in for both, with a stand-in service).
    PackageKitInstaller(QDBusConnection session, QDBusConnection system);

    bool isAvailable() const override;
    void install(const std::vector<std::string>& packages, std::stop_token stop) override;

private:
    QDBusConnection session_;
    QDBusConnection system_;
};

} // namespace quillora::app
