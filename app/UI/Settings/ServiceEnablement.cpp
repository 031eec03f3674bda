#include "app/UI/Settings/ServiceEnablement.hpp"

#include "app/Platform/EngineManager.hpp"
#include "core/Base/MainThread.hpp"

namespace quillora::app {

ServiceEnablement::ServiceEnablement(EngineManager& manager, QObject* parent)
    : QObject(parent), manager_(manager) {
    std::weak_ptr<const void> alive = alive_;
    observation_ = manager_.observeEnabledSet([this, alive] {
        // Our destructor cancels the observation on this thread, so `this` is alive here.
        if (MainThread::isCurrent()) {
            emit changed();
            return;
        }
        MainThread::postWhileAlive(alive, [this] { emit changed(); });
    });
}

bool ServiceEnablement::isEnabled(const std::string& id) const {
    return manager_.isEnabled(id);
}

bool ServiceEnablement::hasCredential(const std::string& id) const {
    const auto stored = manager_.apiKey(id);
    return stored && !stored->empty();
}

bool ServiceEnablement::request(const std::string& id, bool on, bool needsCredential) {
    if (on && needsCredential && !hasCredential(id)) return false;
    set(id, on);
    return true;
}

void ServiceEnablement::set(const std::string& id, bool on) {
    manager_.setEnabled(id, on);
}

} // namespace quillora::app
