// Threads: the defaults call the observer on the writing thread, after the write and outside
// their own lock. Off the interface thread the observer takes no lock and waits for nothing: it
// posts one report to the interface thread (a queued call) and returns, so no writer can
// deadlock against the interface thread or against another writer. Each write posts exactly
// one report, which the interface thread runs in order unless the observer's token has expired
// by then (the observer is gone); no report of a living observer is lost.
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
