#pragma once

#include "core/Persistence/HistoryStoreError.hpp"

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillora {

// One connection to one SQLite file: the thin layer under every store. It opens the file,
// runs scripts, compiles statements and turns SQLite's failures into HistoryStoreError.
// Not thread-safe: a connection and its store are used from one thread at a time (the
// statement cache below is the one exception, and guards itself).
//
// Every connection runs in write-ahead-log mode with a busy time-out, so a crash in the
// middle of a write leaves the last committed state, and a second connection to the same
// file (another process, a test) waits briefly instead of failing at once.
//
// A file in that mode is read through its log (the -wal file) and the log's index (the -shm
// file), which SQLite makes and sizes beside it at the first read: a full disk lets it make
// them but not size the index ("disk I/O error"), a read-only folder or mount lets it make
// neither ("unable to open database file"). A store's file that cannot be written is then
// read without making or growing them (setUpForStore).
class SQLiteDatabase final {
public:
    // Opens (creating if missing) the file for reading and writing. Throws open(message) with
    // SQLite's message, e.g. when the folder does not exist; no connection is left open then.
    explicit SQLiteDatabase(const std::string& path);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Runs a store's schema step `setUp` (creating and migrating: it may write) on this
    // connection. When it fails because the file or its folder cannot be written now (a full
    // disk, a read-only file, folder or mount: SQLite's READONLY, CANTOPEN, FULL or IOERR) and
    // the file was there before this connection, the file is opened again read-only in place
    // of this connection, for the connection's life, without making or growing a file beside
    // it; `readProbe` (a query of the store, stepped once) must then run, else `setUp`'s error
    // is rethrown. So the store reads what the file holds, log included, and every write throws
    // step with SQLite's read-only message. Any other failure of `setUp` is rethrown. One log
    // line says when a store is read-only for this run, and why. Called once, by the store's
    // constructor: a connection it threw for is closed, and of no further use.
    void setUpForStore(const std::function<void()>& setUp, const std::string& readProbe);

    // The connection cannot write: the file could only be opened for reading.
    bool isReadOnly() const noexcept;

    // The open connection, for the raw sqlite3_* calls of the stores. Never null.
    sqlite3* handle() const noexcept { return handle_; }

    // Runs a script of one or more statements separated by semicolons, with no row callback.
    // Throws step(message) with the message of the failing statement; the statements before
    // it keep their effect.
    void exec(const std::string& sql);

    // Compiles the first statement of `sql` (the rest is ignored). Throws prepare(message).
    // The caller owns the statement and must sqlite3_finalize it on every path; prefer
    // SQLiteStatement, which does that itself.
    sqlite3_stmt* prepare(const std::string& sql);

    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT. When `body` throws (or COMMIT fails) the
    // transaction is rolled back and the error rethrown. Not re-entrant.
    void transaction(const std::function<void()>& body);

    // The connection's statement cache, behind SQLiteStatement::cached. A statement compiled
    // once is kept for the life of the connection, so a hot query pays for compiling only on
    // its first call. checkOut hands out the idle compiled copy of `sql`, or compiles a new one
    // (throws prepare) when there is none or the idle one is out already: a caller that
    // re-enters while its statement is stepping gets a statement of its own. `key` receives
    // the cache's own copy of the text, valid for the life of the connection.
    sqlite3_stmt* checkOut(std::string_view sql, const std::string*& key);
    // Takes a checked-out statement back: reset, bindings cleared (so it holds no read lock and
    // no copied text), kept as the idle copy of `key`, or finalized when another copy is idle
    // already.
    void checkIn(const std::string& key, sqlite3_stmt* statement) noexcept;

    // sqlite3_errmsg of the connection, or "未知错误" when it gives none.
    std::string errorMessage() const;
    // sqlite3_extended_errcode of the connection: the result code of its last failure.
    int errorCode() const noexcept;

    // The column's text as UTF-8 (all of its bytes); "" for NULL.
    static std::string text(sqlite3_stmt* statement, int column);

    // SQLite's "transient" marker: SQLite copies a bound text at once.
    static sqlite3_destructor_type transient() noexcept { return SQLITE_TRANSIENT; }

    // How long a statement waits for a lock held by another connection.
    static constexpr int busyTimeoutMs = 5000;

    // From now on, a statement of this connection that waits for another connection's lock
    // gives up (failing as "database is locked") as soon as `stop` is asked for, as well as
    // after busyTimeoutMs: for a worker's own connection, whose stop must not wait out another
    // program's write. SQLite's interrupt does not end such a wait.
    void giveUpWaitingOnStop(std::stop_token stop);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    // Closes the read-write connection that failed and opens the file read-only; false when the
    // file cannot be read either (no connection is open then).
    bool reopenReadOnly(const std::string& readProbe);
    // Finalizes the kept statements and closes the connection.
    void close() noexcept;
    // Removes the empty -wal and -shm files that this connection made and could not use.
    void removeUnusedLogFiles() const;
    void logReadOnly(const std::string& why) const;

    std::string path_;
    // Which files were there before this connection opened the file.
    bool fileExisted_ = false;
    bool logExisted_ = false;
    bool indexExisted_ = false;
    // The lock wait of giveUpWaitingOnStop: SQLite calls it with the number of calls before
    // it for the same lock.
    static int waitForLock(void* database, int calls);

    sqlite3* handle_ = nullptr;
    // Read by waitForLock on the connection's own thread only.
    std::stop_token lockWaitStop_;
    std::chrono::steady_clock::time_point lockWaitStart_;
    // Guards idle_ only: a checked-out statement belongs to its holder alone, and the stores
    // call the connection from one thread at a time, but a cache shared by two callers must
    // never hand one statement to both.
    std::mutex cacheMutex_;
    // The idle compiled copy of each SQL text (null while it is checked out).
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> idle_;
};

} // namespace quillora
