#pragma once

#include "core/Persistence/HistoryStoreError.hpp"

#include <sqlite3.h>

#include <functional>
#include <string>

namespace quillora {

// One connection to one SQLite file: the thin layer under every store. It opens the file,
// runs scripts, compiles statements and turns SQLite's failures into HistoryStoreError.
// Not thread-safe: a connection and its store are used from one thread at a time.
//
// Every connection runs in write-ahead-log mode with a busy time-out, so a crash in the
// middle of a write leaves the last committed state, and a second connection to the same
// file (another process, a test) waits briefly instead of failing at once.
class SQLiteDatabase final {
public:
    // Opens (creating if missing) the file for reading and writing. Throws open(message) with
    // SQLite's message, e.g. when the folder does not exist; no connection is left open then.
    explicit SQLiteDatabase(const std::string& path);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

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

    // sqlite3_errmsg of the connection, or "未知错误" when it gives none.
    std::string errorMessage() const;

    // The column's text as UTF-8 (all of its bytes); "" for NULL.
    static std::string text(sqlite3_stmt* statement, int column);

    // SQLite's "transient" marker: SQLite copies a bound text at once.
    static sqlite3_destructor_type transient() noexcept { return SQLITE_TRANSIENT; }

    // How long a statement waits for a lock held by another connection.
    static constexpr int busyTimeoutMs = 5000;

private:
    sqlite3* handle_ = nullptr;
};

} // namespace quillora
