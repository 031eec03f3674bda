#pragma once

#include "core/Persistence/SQLiteDatabase.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillora {

// A compiled statement that finalizes itself. Binding and stepping report failures as
// HistoryStoreError::step with the connection's message, so no failure passes silently:
// a read that stops early throws instead of handing back a shortened list.
class SQLiteStatement final {
public:
    // Compiles `sql` on `database`; throws prepare(message). Finalized on destruction: for
    // statements run once (schema set-up, a build).
    SQLiteStatement(SQLiteDatabase& database, const std::string& sql);
    // The connection's kept compiled copy of `sql` (compiled on first use; throws prepare),
    // for the stores' repeated operations. On destruction it goes back to the connection
    // reset and unbound instead of being finalized. Holding it is exclusive: a second request
    // for the same text meanwhile (a re-entrant caller) gets a statement of its own.
    static SQLiteStatement cached(SQLiteDatabase& database, std::string_view sql);
    ~SQLiteStatement();
    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement& operator=(SQLiteStatement&&) = delete;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    sqlite3_stmt* get() const noexcept { return statement_; }

    // Parameters are numbered from 1. Texts are copied by SQLite (all bytes of the string).
    SQLiteStatement& bind(int index, std::string_view text);
    SQLiteStatement& bind(int index, const char* text) {
        return bind(index, std::string_view(text));
    }
    SQLiteStatement& bind(int index, int value);
    SQLiteStatement& bind(int index, std::int64_t value);
    SQLiteStatement& bind(int index, double value);
    SQLiteStatement& bind(int index, bool value) { return bind(index, value ? 1 : 0); }
    // A time as REAL seconds since 1970-01-01 00:00 UTC, fractions kept.
    SQLiteStatement& bind(int index, std::chrono::system_clock::time_point time);
    SQLiteStatement& bindNull(int index);

    // One step: true when a row is ready, false when the statement is done; any other result
    // throws step(message).
    bool step();
    // Steps a statement that returns no rows; anything but "done" throws step(message).
    void run();
    // Makes the statement ready to run again with new bindings (bindings are cleared).
    void reset();
    // Steps to the end, reading each row with `read(*this)`, and returns the rows in order. A
    // failing step throws as step() does, so a shortened list is never handed back.
    template <class Read> auto collect(Read&& read) {
        std::vector<std::invoke_result_t<Read&, const SQLiteStatement&>> rows;
        while (step())
            rows.push_back(read(std::as_const(*this)));
        return rows;
    }

    // Columns are numbered from 0.
    std::string columnText(int column) const;
    int columnInt(int column) const;
    std::int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    // Any non-zero value is true.
    bool columnBool(int column) const;
    bool columnIsNull(int column) const;
    // A REAL column of seconds since 1970, to the microsecond.
    std::chrono::system_clock::time_point columnDate(int column) const;
    // Reads the row into `fields`, column 0 into the first, by each field's type with the
    // column functions above (a time point is a date column).
    template <class... Fields> void read(Fields&... fields) const {
        int column = 0;
        (readColumn(column++, fields), ...);
    }
    void readColumn(int column, std::string& out) const { out = columnText(column); }
    void readColumn(int column, int& out) const { out = columnInt(column); }
    void readColumn(int column, std::int64_t& out) const { out = columnInt64(column); }
    void readColumn(int column, double& out) const { out = columnDouble(column); }
    void readColumn(int column, bool& out) const { out = columnBool(column); }
    void readColumn(int column, std::chrono::system_clock::time_point& out) const {
        out = columnDate(column);
    }

    // The conversions behind the two date functions above.
    static double secondsSince1970(std::chrono::system_clock::time_point time);
    static std::chrono::system_clock::time_point dateFromSeconds(double seconds);

private:
    SQLiteStatement(SQLiteDatabase& database, sqlite3_stmt* statement, const std::string* cacheKey)
        : database_(&database), statement_(statement), cacheKey_(cacheKey) {}

    SQLiteDatabase* database_;
    sqlite3_stmt* statement_;
    // The cache's text of a cached statement; null for one that is finalized when done.
    const std::string* cacheKey_ = nullptr;
};

} // namespace quillora
