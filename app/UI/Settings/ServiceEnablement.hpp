#pragma once

#include "core/Config/UserDefaults.hpp"

#include <QObject>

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
    // A credential is stored for the service (present and not empty).
    bool hasCredential(const std::string& serviceID) const;
    // Switches the service on or off. Switching on a service that needs a credential while
    // none is stored is refused: false, and nothing is written. Switching off always works.
    bool request(const std::string& serviceID, bool on, bool needsCredential);
    // Switches the service on or off without a check (the caller decided).
    void set(const std::string& serviceID, bool on);

signals:
    // The enabled set was written, by anyone.
    void changed();

private:
    EngineManager& manager_;
    UserDefaults::Observation observation_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
