#pragma once

#include "core/Persistence/HistoryStoreError.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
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
// read without making or growing them (setUpForStore), until it can be written again.
//
// The program's connections to one file are in one mode: a connection that reads the file as
// unchanging (immutable, which takes no lock and reads no log) does so only while no other
// connection of the program can write it, and opens it again before its next statement once
// one can, or did.
class SQLiteDatabase final {
public:
    // Opens (creating if missing) the file for reading and writing. Throws open(message) with
    // SQLite's message, e.g. when the folder does not exist; no connection is left open then.
    explicit SQLiteDatabase(const std::string& path);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Runs a store's schema step `setUp` (creating and migrating: it may write) on this
    // connection, and keeps it to run again where the step could not finish:
    // - When it fails because the file or its folder cannot be written now (a full disk, a
    //   read-only file, folder or mount: SQLite's READONLY, CANTOPEN, FULL or IOERR) and the
    //   file was there before this connection, the file is opened again read-only in place of
    //   this connection, without making or growing a file beside it; `readProbe` (a query of
    //   the store, stepped once) must then run, else `setUp`'s error is rethrown. The store
    //   reads what the file holds, log included. The first statement that would write (a
    //   change asked of the store), or the first of any kind once another connection of the
    //   program can write the file, opens it read-write again and runs `setUp`: from then on
    //   the store writes as usual. While it stays read-only, a refused write throws step with
    //   readOnlyMessage.
    // - When another program's lock keeps it from finishing (BUSY, LOCKED), the connection is
    //   kept, and `setUp` runs again before its next statement, whose operation throws the
    //   lock's error while the lock stays.
    // Any other failure of `setUp` is rethrown. One log line says when a store turns read-only,
    // and why, and one when it writes again. Called once, by the store's constructor: a
    // connection it threw for is closed, and of no further use.
    void setUpForStore(std::function<void()> setUp, std::string readProbe);

    // The store cannot write now: its file could only be opened for reading, and no connection
    // of the program has been able to write it since.
    bool isReadOnly() const noexcept;

    // What a write refused by a store that is read-only says, in place of SQLite's sentence.
    static constexpr const char* readOnlyMessage = "本地存储只读，改动未保存（磁盘已满或不可写入）";

    // The open connection, for the raw sqlite3_* calls of the stores. Never null after a
    // statement of the connection has run (the connection may be replaced before one, and not
    // while one is out or a transaction open).
    sqlite3* handle() const noexcept { return handle_; }

    // Runs a script of one or more statements separated by semicolons, with no row callback.
    // Throws step(message) with the message of the failing statement; the statements before
    // it keep their effect.
    void exec(const std::string& sql);

    // Compiles the first statement of `sql` (the rest is ignored). Throws prepare(message).
    // The caller owns the statement and must hand it to finalize on every path; prefer
    // SQLiteStatement, which does that itself.
    sqlite3_stmt* prepare(const std::string& sql);
    // Finalizes a statement of prepare.
    void finalize(sqlite3_stmt* statement) noexcept;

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

    // While `waits` is false, a statement of this connection (or of one opened in its place)
    // that meets another connection's lock fails at once as locked ("database is locked")
    // instead of waiting for it: for the interface thread, which waits for no other program.
    void setLockWaits(bool waits) noexcept;

private:
    struct FileUsers;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    enum class SetUp {
        done,     // read-write (or opened read-only by SQLite itself), set up
        readOnly, // opened read-only in place of a connection that could not write
        pending,  // set-up not finished (another program's lock), or no connection open
    };

    // Opens the file read-write (creating it), and counts the connection among the file's
    // writers. Throws open(message); no connection is left open then.
    void open();
    // Runs setUp_ on the read-write connection and settles the state; throws as setUpForStore
    // says, and leaves the state pending for an error it rethrows.
    void finishSetUp(bool atOpen);
    // Closes the read-write connection that failed and opens the file read-only; false when the
    // file cannot be read either (no connection is open then).
    bool reopenReadOnly();
    // Before a statement of the caller runs (`sql`, or any write when `write`): where the
    // connection is not set up, or read-only and asked to write, or read-only while another
    // connection of the program can write, it is opened again; an immutable one holds the
    // file's read gate until the caller's statements are all back (leaveUse).
    void enterUse(std::string_view sql, bool write);
    void leaveUse() noexcept;
    // Hands a use back when it goes.
    struct UseEnds {
        SQLiteDatabase& database;
        ~UseEnds() { database.leaveUse(); }
    };
    // Whether another connection of the program can write the file, or wrote it and closed,
    // since this read-only connection was opened.
    bool othersChanged() const noexcept;
    bool writes(std::string_view sql);
    sqlite3_stmt* compile(const std::string& sql);
    // Finalizes the kept statements and closes the connection.
    void close() noexcept;
    // Removes the empty -wal and -shm files that this connection made and could not use.
    void removeUnusedLogFiles() const;
    void logReadOnly(const std::string& why) const;
    void logWritable() const;
    std::string failureMessage(const char* sqliteMessage) const;

    std::string path_;
    // Which files were there before this connection opened the file.
    bool fileExisted_ = false;
    bool logExisted_ = false;
    bool indexExisted_ = false;
    // The program's connections to the same file: one per file, shared by them.
    std::shared_ptr<FileUsers> users_;
    SetUp state_ = SetUp::done;
    std::function<void()> setUp_;
    std::string readProbe_;
    bool settingUp_ = false;
    // Counted among the file's writers (a read-write connection).
    bool joined_ = false;
    // Read-only as an unchanging file, and what the file's users were when it was opened.
    bool immutable_ = false;
    std::uint64_t seenLeaves_ = 0;
    std::uint64_t seenJoins_ = 0;
    // Statements handed out and not yet back, and scripts and transactions running: the
    // connection is replaced only when none are. Counted atomically for the statement cache's
    // callers on several threads, which a connection that is set up and read-write allows.
    std::atomic<int> inUse_{0};
    std::shared_lock<std::shared_mutex> reading_;
    // The lock wait of giveUpWaitingOnStop: SQLite calls it with the number of calls before
    // it for the same lock.
    static int waitForLock(void* database, int calls);
    // Gives the open connection the lock wait asked for: none, the stop's, or the time-out.
    void applyLockWait() noexcept;
    bool lockWaits_ = true;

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
