#pragma once

#include "core/Config/UserDefaults.hpp"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quillora::app {

class EngineManager;

// Which services are switched on, as every switch of the services pages shows it: the list's
// switches and a detail pane's switch follow the one signal below, so a change made in either
// (or by the tray's modes, or by a verification) shows in both at once. Borrows the engine
// manager for its lifetime. Interface thread only.
class ServiceEnablement final : public QObject {
    Q_OBJECT
public:
    explicit ServiceEnablement(EngineManager& manager, QObject* parent = nullptr);

    bool isEnabled(const std::string& serviceID) const;
    // Switches the service on or off. Switching on a service that needs a credential asks the
    // keyring, off the interface thread, whether one is stored (present and not empty): with
    // one, the service is switched on when the answer comes; with none, nothing is written;
    // when the keyring could not be read, nothing is written and refused() says why. Switching
    // off always works, at once, and drops an answer still awaited for that service.
    void request(const std::string& serviceID, bool on, bool needsCredential);
    // Switches the service on or off without a check (the caller decided); drops an answer
    // still awaited for that service.
    void set(const std::string& serviceID, bool on);
    // A switch-on of the service waits for the keyring's answer.
    bool isChecking(const std::string& serviceID) const;

signals:
    // The enabled set was written, by anyone.
    void changed();
    // A switch-on was refused because the keyring could not be read; `message` says so.
    void refused(const std::string& serviceID, const std::string& message);

private:
    EngineManager& manager_;
    UserDefaults::Observation observation_;
    // The newest check awaited for each service, by number.
    std::map<std::string, std::uint64_t> checks_;
    std::uint64_t lastCheck_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
