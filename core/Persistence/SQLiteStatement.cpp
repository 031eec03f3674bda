/*
 * Wraps one compiled SQLite statement so that it goes back to its connection when the object is
 * destroyed. Parameters are bound, the statement is stepped, and columns are read from the current
 * row, so column reads belong between a step that returned true and the next step or reset. A
 * failed bind or step becomes a HistoryStoreError carrying the connection's message and code.
 * Times are stored as floating-point seconds since 1970, and the two conversions at the end must
 * stay inverse to each other.
 */
#include "core/Persistence/SQLiteStatement.hpp"

#include <cmath>

namespace quillora {

SQLiteStatement::SQLiteStatement(SQLiteDatabase& database, const std::string& sql)
    : database_(&database), statement_(database.prepare(sql)) {}

// checkOut points `key` at the cache's own copy of the text, so `sql` need not outlive this call.
// A non-null key is what later makes the destructor return the statement instead of finalizing it.
SQLiteStatement SQLiteStatement::cached(SQLiteDatabase& database, std::string_view sql) {
    const std::string* key = nullptr;
    sqlite3_stmt* statement = database.checkOut(sql, key);
    return SQLiteStatement(database, statement, key);
}

SQLiteStatement::~SQLiteStatement() {
    if (cacheKey_) {
        database_->checkIn(*cacheKey_, statement_);
    } else {
        database_->finalize(statement_);
    }
}

// Only the statement pointer is cleared. The source keeps its database and key, so its destructor
// still calls checkIn or finalize, with a null statement.
SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : database_(other.database_), statement_(other.statement_), cacheKey_(other.cacheKey_) {
    other.statement_ = nullptr;
}

namespace {

// Message and code are read from the connection, not from `result`, so this must run before
// another call on the same connection replaces them.
void check(int result, const SQLiteDatabase& database) {
    if (result != SQLITE_OK)
        throw HistoryStoreError::step(database.errorMessage(), database.errorCode());
}

} // namespace

SQLiteStatement& SQLiteStatement::bind(int index, std::string_view text) {
    // An empty view may carry a null pointer, which SQLite would store as NULL.
    const char* bytes = text.data() ? text.data() : "";
    // The explicit length keeps embedded zero bytes, and the transient marker lets the caller's
    // buffer go as soon as bind returns.
    check(sqlite3_bind_text64(statement_, index, bytes, text.size(), SQLiteDatabase::transient(),
                              SQLITE_UTF8),
          *database_);
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, int value) {
    check(sqlite3_bind_int(statement_, index, value), *database_);
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value), *database_);
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value), *database_);
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, std::chrono::system_clock::time_point time) {
    return bind(index, secondsSince1970(time));
}

SQLiteStatement& SQLiteStatement::bindNull(int index) {
    check(sqlite3_bind_null(statement_, index), *database_);
    return *this;
}

bool SQLiteStatement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw HistoryStoreError::step(database_->errorMessage(), database_->errorCode());
}

// A returned row counts as failure here too, so a query that yields rows needs step.
void SQLiteStatement::run() {
    const int result = sqlite3_step(statement_);
    if (result != SQLITE_DONE)
        throw HistoryStoreError::step(database_->errorMessage(), database_->errorCode());
}

void SQLiteStatement::reset() {
    // The result is ignored because sqlite3_reset only repeats the error of the last step, which
    // has been thrown already. Resetting alone keeps the bindings; clearing them makes a parameter
    // left unbound next time NULL instead of its old value.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::string SQLiteStatement::columnText(int column) const {
    return SQLiteDatabase::text(statement_, column);
}

int SQLiteStatement::columnInt(int column) const {
    return sqlite3_column_int(statement_, column);
}

std::int64_t SQLiteStatement::columnInt64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SQLiteStatement::columnDouble(int column) const {
    return sqlite3_column_double(statement_, column);
}

bool SQLiteStatement::columnBool(int column) const {
    // Read as 64 bits because a 32-bit read keeps only the low half: 4294967296 would come out as
    // 0, hence false.
    return sqlite3_column_int64(statement_, column) != 0;
}

// Tells NULL from a real zero, which the numeric readers both return as 0. Ask before reading the
// column as another type, since a conversion can change the reported type.
bool SQLiteStatement::columnIsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// A NULL column reads as 0.0 and so gives the 1970 epoch; check columnIsNull first where that
// matters.
std::chrono::system_clock::time_point SQLiteStatement::columnDate(int column) const {
    return dateFromSeconds(columnDouble(column));
}

double SQLiteStatement::secondsSince1970(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    // Flooring keeps the fraction in [0, 1) before 1970 as well: -0.25 s splits into -1 and 0.75.
    // Converting the parts separately keeps the whole seconds exact.
    const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    return static_cast<double>(whole.count()) +
           std::chrono::duration<double>(sinceEpoch - whole).count();
}

std::chrono::system_clock::time_point SQLiteStatement::dateFromSeconds(double seconds) {
    using Duration = std::chrono::system_clock::duration;
    // Far beyond the clock's range (about ±292 years around 1970 in nanoseconds) the
    // conversion would overflow; such a stored value reads as the nearest representable time.
    const double limit = std::chrono::duration<double>(Duration::max()).count() * 0.999;
    // NaN must go first: it compares false with both limits and would reach the integer cast
    // below.
    if (std::isnan(seconds)) seconds = 0;
    if (seconds > limit) seconds = limit;
    if (seconds < -limit) seconds = -limit;
    // A double of present-day seconds resolves about a quarter of a microsecond, so the
    // fraction is read to the microsecond: any time stored with microsecond precision reads
    // back exactly.
    const double whole = std::floor(seconds);
    // Rounding may carry into the next second: 1.9999996 gives whole 1 and 1000000 microseconds,
    // which add up to 2 s. The margin in `limit` leaves room for this, and for the floor, at the
    // ends of the range.
    const auto micros = std::chrono::round<std::chrono::microseconds>(
        std::chrono::duration<double>(seconds - whole));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<Duration>(
            std::chrono::seconds(static_cast<std::int64_t>(whole))) +
        std::chrono::duration_cast<Duration>(micros));
}

} // namespace quillora
