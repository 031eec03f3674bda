// Threads: one worker, which owns its own connection (opened, used and closed on it) and shares
// nothing with the thread that made it but the stop token and the promise, both thread-safe.
// The destructor asks for the stop and joins: the worker checks the token between batches and
// SQLite's progress handler interrupts a running statement, so the join waits for one step of a
// statement at most, and the worker never waits for the thread that joins it: no deadlock.
// waitUntilDone waits on the promise, which the worker sets on every path (it catches all), so
// no wake-up is lost.
#include "core/Persistence/HistoryRetention.hpp"

#include "core/Logging/Log.hpp"
#include "core/Persistence/HistoryStore.hpp"

namespace quillora {

HistoryRetention::HistoryRetention(std::string path, int maxAgeDays, int maxCount,
                                   std::chrono::system_clock::time_point now)
    : thread_([this, path = std::move(path), maxAgeDays, maxCount, now](std::stop_token stop) {
          try {
              HistoryStore store(path);
              store.applyRetentionPolicy(maxAgeDays, maxCount, now, stop);
          } catch (const std::exception& error) {
              if (!stop.stop_requested())
                  Log::app().error("历史记录清理未完成：%{public}s", std::string(error.what()));
          }
          done_.set_value();
      }) {}

HistoryRetention::~HistoryRetention() = default;

bool HistoryRetention::waitUntilDone(std::chrono::milliseconds timeout) const {
    return finished_.wait_for(timeout) == std::future_status::ready;
}

} // namespace quillora
