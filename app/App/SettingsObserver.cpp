#include "app/App/SettingsObserver.hpp"

#include "core/Base/MainThread.hpp"

namespace quillora::app {

SettingsObserver::SettingsObserver(UserDefaults& defaults, QObject* parent) : QObject(parent) {
    std::weak_ptr<const void> alive = alive_;
    // An empty key observes every key.
    observation_ = defaults.observe({}, [this, alive](const std::string& written) {
        if (MainThread::isCurrent()) {
            // The observation is cancelled by our destructor on this same thread, so `this`
            // is alive here.
            emit changed(written);
            return;
        }
        MainThread::postWhileAlive(alive, [this, written] { emit changed(written); });
    });
}

} // namespace quillora::app
