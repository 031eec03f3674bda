// Threads: a switch-on that needs a credential asks the shared secret store on a background
// thread (runOffMainThread) over a copy of the service id, since a keyring may take seconds to
// answer; the store's own time limit ends a call it never answers. The answer comes back to the
// interface thread through postWhileAlive and is dropped there once this object is gone. The
// checks awaited are written and compared only on the interface thread, each under a number of
// its own: an answer whose number is no longer its service's newest (switched off or set
// meanwhile) is dropped, so a late answer never undoes a later choice, and nothing waits for
// one. A check that finds no thread answers with the start failure, refused like any keyring
// that could not be read, so no check stays awaited.
#include "app/UI/Settings/ServiceEnablement.hpp"

#include "app/App/ServiceFailureWording.hpp"
#include "app/Platform/EngineManager.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Privacy/SecretStore.hpp"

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

bool ServiceEnablement::isChecking(const std::string& id) const {
    return checks_.count(id) > 0;
}

void ServiceEnablement::request(const std::string& id, bool on, bool needsCredential) {
    if (!on || !needsCredential) {
        set(id, on);
        return;
    }
    // Asked already: that answer decides.
    if (isChecking(id)) return;
    const std::uint64_t check = ++lastCheck_;
    checks_[id] = check;
    runOffMainThread(
        alive_,
        [secrets = manager_.config().secrets(), id] {
            const std::optional<std::string> stored = secrets->readSecret(id);
            return stored.has_value() && !stored->empty();
        },
        [this, id, check](std::optional<bool> stored, std::exception_ptr error) {
            const auto found = checks_.find(id);
            if (found == checks_.end() || found->second != check) return;
            checks_.erase(found);
            // An unknown credential is not a missing one: say why nothing happened.
            if (!stored) {
                emit refused(id, ServiceFailureWording::credentialReadFailure(error));
                return;
            }
            // None stored: refused without a word, as the switch stays off.
            if (*stored) manager_.setEnabled(id, true);
        });
}

void ServiceEnablement::set(const std::string& id, bool on) {
    checks_.erase(id);
    manager_.setEnabled(id, on);
}

} // namespace quillora::app
