#pragma once

#include "core/Persistence/HistoryRecord.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace quillora {

class HistoryStore;

// Adds the translations' records to the history from the interface thread without waiting there
// for another program's write lock on the file (a second copy of the program, a database tool).
// A record is added at once on the interface thread's store when the file is free. While another
// connection holds the lock, it goes to a background thread with a connection of its own, which
// waits for the lock as any connection does (SQLiteDatabase::busyTimeoutMs) and adds the records
// in the order they came; records made meanwhile follow it there, never overtaking it. A record
// that could not be added (the wait ran out, the file failed, no thread could be had) is logged
// as "历史记录写入失败" and dropped, as a failed add always was. Interface thread only.
class HistoryWriter final {
public:
    // Borrows `store` (the interface thread's, made by its plain constructor) for the adds made
    // at once; `path` is its file, opened again by the background thread when a record waits.
    HistoryWriter(HistoryStore& store, std::string path);
    // Ends the background thread's wait for the lock: what waits then is tried once more without
    // waiting, and what is still locked out is logged as lost. Returns at once; the thread ends
    // within one statement, and the end of the run waits for it as for every background thread.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Adds `record` (its id is ignored) now or, while the file is locked, as soon as it is free.
    void add(HistoryRecord record);
    // Waits until no record waits for the lock (each added or given up); false when `timeout`
    // passed first.
    bool waitUntilSettled(std::chrono::milliseconds timeout) const;

private:
    struct Shared;

    HistoryStore& store_;
    std::string path_;
    std::shared_ptr<Shared> shared_;
};

} // namespace quillora
