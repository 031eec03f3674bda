// Threads: one worker (BackgroundThreads), which owns its own connection (opened, used and
// closed on it) and shares nothing with the thread that made it but the stop state and the
// promise's state, both thread-safe; it owns the promise itself, so it never touches this
// object. The destructor asks for the stop and waits for the promise: the worker checks the
// token between batches, SQLite's progress handler interrupts a running statement, and a
// statement waiting for another connection's lock (another program writing the history) gives
// up at the stop, so the wait lasts one step of a statement at most, and the worker never waits
// for the thread that waits for it: no deadlock. The worker sets the promise on every path (it
// catches all), and a worker that could not start leaves it set before the constructor returns, so
// no wake-up is lost.
#include "core/Persistence/HistoryRetention.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Logging/Log.hpp"
#include "core/Persistence/HistoryStore.hpp"

#include <memory>

namespace quillora {

HistoryRetention::HistoryRetention(std::string path, int maxAgeDays, int maxCount,
                                   std::chrono::system_clock::time_point now) {
    auto done = std::make_shared<std::promise<void>>();
    finished_ = done->get_future().share();
    const bool started = BackgroundThreads::start(
        [done, stop = stop_.get_token(), path = std::move(path), maxAgeDays, maxCount, now] {
            try {
                HistoryStore store(path, stop);
                store.applyRetentionPolicy(maxAgeDays, maxCount, now, stop);
            } catch (const std::exception& error) {
                if (!stop.stop_requested())
                    Log::app().error("历史记录清理未完成：%{public}s", std::string(error.what()));
            } catch (...) {
            }
            done->set_value();
        });
    if (!started) {
        Log::app().error("本次启动不清理历史记录：%{public}s",
                         std::string(BackgroundThreads::startFailureMessage));
        done->set_value();
    }
}

HistoryRetention::~HistoryRetention() {
    requestStop();
    finished_.wait();
}

void HistoryRetention::requestStop() {
    stop_.request_stop();
}

bool HistoryRetention::waitUntilDone(std::chrono::milliseconds timeout) const {
    return finished_.wait_for(timeout) == std::future_status::ready;
}

} // namespace quillora
