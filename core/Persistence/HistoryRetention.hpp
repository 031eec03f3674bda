#pragma once

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace quillora {

// The start-up trim of the history (HistoryStore::applyRetentionPolicy), run on a thread of its
// own over a connection of its own, so that a history grown far beyond its bound before there
// was one holds neither the start nor the interface: the interface's store adds and reads
// meanwhile, waiting at most for one batch of the trim. A failure only means the rows stay
// until the next start, so it is logged and dropped.
class HistoryRetention final {
public:
    // Starts trimming the history file at `path`; returns at once.
    HistoryRetention(std::string path, int maxAgeDays, int maxCount,
                     std::chrono::system_clock::time_point now);
    // Asks the trim to stop and waits for it: for the statement running then, no longer.
    ~HistoryRetention();
    HistoryRetention(const HistoryRetention&) = delete;
    HistoryRetention& operator=(const HistoryRetention&) = delete;

    // Waits until the trim has ended (done, stopped or failed); false when `timeout` passed
    // first.
    bool waitUntilDone(std::chrono::milliseconds timeout) const;

private:
    std::promise<void> done_;
    std::shared_future<void> finished_ = done_.get_future().share();
    // Last: the thread starts once everything it uses is built, and is joined first.
    std::jthread thread_;
};

} // namespace quillora
