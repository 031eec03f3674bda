#pragma once

#include <chrono>
#include <future>
#include <stop_token>
#include <string>

namespace quillora {

// The start-up trim of the history (HistoryStore::applyRetentionPolicy), run on a thread of its
// own over a connection of its own, so that a history grown far beyond its bound before there
// was one holds neither the start nor the interface: the interface's store reads meanwhile,
// and a translation's add waits at most for one batch of the trim (off the interface thread,
// HistoryWriter). A failure only means the rows stay
// until the next start, so it is logged and dropped; so is a thread the system cannot give,
// which skips the trim for this run.
class HistoryRetention final {
public:
    // Starts trimming the history file at `path`; returns at once.
    HistoryRetention(std::string path, int maxAgeDays, int maxCount,
                     std::chrono::system_clock::time_point now);
    // Asks the trim to stop and waits for it: for the statement running then, no longer; one
    // waiting for another program's lock on the file gives up at once.
    ~HistoryRetention();
    HistoryRetention(const HistoryRetention&) = delete;
    HistoryRetention& operator=(const HistoryRetention&) = delete;

    // Asks the trim to stop without waiting for it (the destructor also does).
    void requestStop();
    // Waits until the trim has ended (done, stopped, failed or never started); false when
    // `timeout` passed first.
    bool waitUntilDone(std::chrono::milliseconds timeout) const;

private:
    std::stop_source stop_;
    std::shared_future<void> finished_;
};

} // namespace quillora
