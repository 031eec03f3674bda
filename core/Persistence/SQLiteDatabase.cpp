// Threads: the statement cache's mutex is the only lock shared here. It is held just for a
// look-up or an insertion in the map, never while SQLite runs or a caller's code does. The one
// wait, the lock wait of giveUpWaitingOnStop, is a bounded wait for the stop token on a mutex
// of its own, which a stop asked for before it begins or while it lasts ends at once: nothing
// can deadlock or miss a wake-up. A checked-out statement is owned by one holder until it is
// checked in, so no two threads ever step the same statement.
#include "core/Persistence/SQLiteDatabase.hpp"

#include "core/Logging/Log.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

namespace quillora {

namespace {

std::string messageOf(sqlite3* handle) {
    const char* message = handle ? sqlite3_errmsg(handle) : nullptr;
    return (message && *message) ? std::string(message)
                                 : std::string(HistoryStoreError::unknownMessage);
}

} // namespace

SQLiteDatabase::SQLiteDatabase(const std::string& path) {
    sqlite3* handle = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        std::string message = messageOf(handle);
        sqlite3_close(handle);
        throw HistoryStoreError::open(std::move(message));
    }
    handle_ = handle;
    sqlite3_busy_timeout(handle_, busyTimeoutMs);
    // The log keeps committed transactions whole across a crash; a file system that cannot
    // hold it leaves the connection in its default journal mode, which still works.
    char* error = nullptr;
    if (sqlite3_exec(handle_, "PRAGMA journal_mode=WAL", nullptr, nullptr, &error) != SQLITE_OK) {
        Log::app().error("SQLite: write-ahead log not available: %{public}s",
                         std::string(error ? error : HistoryStoreError::unknownMessage));
    } else {
        // With the log, a commit need not wait for the disk (stores are written on the
        // interface thread: a history line per translation, a vocabulary record per look-up).
        // A crash or kill of the program still loses no committed transaction; only a power
        // loss may take the last few, and never the database's consistency.
        sqlite3_exec(handle_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    sqlite3_free(error);
}

SQLiteDatabase::~SQLiteDatabase() {
    // sqlite3_close refuses to close while statements are alive; every checked-out one has
    // been checked in by now (a statement never outlives its store's connection).
    for (auto& [sql, statement] : idle_)
        sqlite3_finalize(statement);
    sqlite3_close(handle_);
}

void SQLiteDatabase::exec(const std::string& sql) {
    char* error = nullptr;
    const int result = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        std::string message = (error && *error) ? std::string(error) : errorMessage();
        sqlite3_free(error);
        throw HistoryStoreError::step(std::move(message));
    }
    sqlite3_free(error);
}

sqlite3_stmt* SQLiteDatabase::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw HistoryStoreError::prepare(errorMessage());
    }
    if (!statement) {
        // Text with no statement in it (only white space or comments) compiles to nothing.
        throw HistoryStoreError::prepare(errorMessage());
    }
    return statement;
}

sqlite3_stmt* SQLiteDatabase::checkOut(std::string_view sql, const std::string*& key) {
    {
        std::lock_guard lock(cacheMutex_);
        auto slot = idle_.find(sql);
        if (slot == idle_.end()) slot = idle_.emplace(std::string(sql), nullptr).first;
        key = &slot->first;
        if (sqlite3_stmt* statement = std::exchange(slot->second, nullptr)) return statement;
    }
    // Compiled outside the lock; the slot stays so that the statement finds its way back.
    return prepare(*key);
}

void SQLiteDatabase::checkIn(const std::string& key, sqlite3_stmt* statement) noexcept {
    if (!statement) return;
    // The result of a reset repeats the last step's error, which its caller has had already.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    {
        std::lock_guard lock(cacheMutex_);
        const auto slot = idle_.find(key);
        if (slot != idle_.end() && !slot->second) {
            slot->second = statement;
            return;
        }
    }
    sqlite3_finalize(statement);
}

void SQLiteDatabase::transaction(const std::function<void()>& body) {
    exec("BEGIN IMMEDIATE");
    try {
        body();
        exec("COMMIT");
    } catch (...) {
        // A failed COMMIT may already have ended the transaction; then this fails harmlessly.
        char* error = nullptr;
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, &error);
        sqlite3_free(error);
        throw;
    }
}

void SQLiteDatabase::giveUpWaitingOnStop(std::stop_token stop) {
    lockWaitStop_ = std::move(stop);
    // Takes the place of the busy time-out, whose wait it keeps.
    sqlite3_busy_handler(handle_, &SQLiteDatabase::waitForLock, this);
}

int SQLiteDatabase::waitForLock(void* database, int calls) {
    auto& self = *static_cast<SQLiteDatabase*>(database);
    const auto now = std::chrono::steady_clock::now();
    if (calls == 0) self.lockWaitStart_ = now;
    const auto left = std::chrono::milliseconds(busyTimeoutMs) - (now - self.lockWaitStart_);
    if (self.lockWaitStop_.stop_requested() || left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Short steps first, as SQLite's own wait takes them, so that a lock let go soon is taken
    // soon; the stop ends a step at once.
    const auto step = std::min<std::chrono::steady_clock::duration>(
        left, std::chrono::milliseconds(std::min(1 << std::min(calls, 5), 25)));
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, self.lockWaitStop_, step, [] { return false; });
    return self.lockWaitStop_.stop_requested() ? 0 : 1;
}

std::string SQLiteDatabase::errorMessage() const {
    return messageOf(handle_);
}

std::string SQLiteDatabase::text(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!bytes) return {};
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

} // namespace quillora
