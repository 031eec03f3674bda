// Threads: the interface thread (add, the destructor) and at most one writing background thread
// at a time (BackgroundThreads), which share only `Shared`: its mutex guards the waiting records
// and the writing flag, and is held for a look-up, a push or a swap, never while SQLite runs or
// a log line is written. The flag is set by add alone, with the first waiting record, before the
// thread starts, and cleared by that thread alone, under the mutex, when it finds nothing left
// (or by add when the thread could not start): while it is set every add queues behind the
// thread, so the records keep their order, and once it is clear the thread touches nothing
// shared again (a thread still closing its connection while add writes on the interface
// thread's store holds nothing the latter needs). The thread owns its connection and a share of
// `Shared`, never the writer or the interface thread's store, so the writer may go at any time.
// Its only wait is its connection's wait for another connection's lock on the file (another
// program's, the trim's, a change made in the History window), whose holder it keeps from
// nothing; the wait is bounded by the busy time-out and ended at once by the writer's stop, and a
// stop asked for before the wait begins ends it as well, so the thread never waits for the
// interface thread, nothing can deadlock, and a stop cannot be missed. waitUntilSettled waits on a
// condition the thread notifies under the mutex when it clears the flag, so that wake-up is not
// lost either.
#include "core/Persistence/HistoryWriter.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Logging/Log.hpp"
#include "core/Persistence/HistoryStore.hpp"

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace quillora {

struct HistoryWriter::Shared {
    std::mutex mutex;
    std::condition_variable settled;
    // The records waiting for the background thread, oldest first.
    std::deque<HistoryRecord> waiting;
    // A background thread owns the adds: it is writing, or about to.
    bool writing = false;
    std::stop_source stop;
};

namespace {

void logLost(std::size_t records, const std::string& why) {
    for (std::size_t i = 0; i < records; ++i)
        Log::app().error("历史记录写入失败：%{public}s", why);
}

} // namespace

HistoryWriter::HistoryWriter(HistoryStore& store, std::string path)
    : store_(store), path_(std::move(path)), shared_(std::make_shared<Shared>()) {}

HistoryWriter::~HistoryWriter() {
    shared_->stop.request_stop();
}

void HistoryWriter::add(HistoryRecord record) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->writing) {
            shared_->waiting.push_back(std::move(record));
            return;
        }
    }
    try {
        if (store_.insertUnlessLocked(record)) return;
    } catch (const std::exception& error) {
        logLost(1, error.what());
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->waiting.push_back(std::move(record));
        shared_->writing = true;
    }
    const bool started = BackgroundThreads::start([shared = shared_, path = path_] {
        // Opened on the first batch, kept for the next: the lock may outlast several.
        std::optional<HistoryStore> store;
        for (;;) {
            std::deque<HistoryRecord> taken;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->waiting.empty()) {
                    shared->writing = false;
                    shared->settled.notify_all();
                    return;
                }
                taken.swap(shared->waiting);
            }
            // What came in while the last batch waited goes in one transaction, with a wait of
            // its own: every record waits at least the busy time-out from when it was made.
            try {
                const std::vector<HistoryRecord> batch(std::make_move_iterator(taken.begin()),
                                                       std::make_move_iterator(taken.end()));
                if (!store) store.emplace(path, shared->stop.get_token());
                try {
                    store->insert(batch);
                } catch (const HistoryStoreError& error) {
                    // The end, asked for during the wait, ended it: one more try, which waits
                    // no longer, keeps the batch if the lock went meanwhile.
                    if (!shared->stop.stop_requested() || !error.lockedOut()) throw;
                    store->insert(batch);
                }
            } catch (const std::exception& error) {
                logLost(taken.size(), error.what());
            } catch (...) {
                logLost(taken.size(), HistoryStoreError::unknownMessage);
            }
        }
    });
    if (!started) {
        std::deque<HistoryRecord> lost;
        {
            std::lock_guard lock(shared_->mutex);
            lost.swap(shared_->waiting);
            shared_->writing = false;
            shared_->settled.notify_all();
        }
        logLost(lost.size(), BackgroundThreads::startFailureMessage);
    }
}

bool HistoryWriter::waitUntilSettled(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->settled.wait_for(lock, timeout, [&] { return !shared_->writing; });
}

} // namespace quillora
