#include "core/Persistence/HistoryStore.hpp"

#include "core/Base/Paths.hpp"
#include "core/Persistence/SQLiteStatement.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quillora {

namespace {

// Interrupts the connection's running statement once `stop` is asked for, for as long as it
// lives: SQLite calls the handler every thousand or so virtual-machine steps.
class StopInterrupts {
public:
    StopInterrupts(sqlite3* handle, const std::stop_token& stop) : handle_(handle), stop_(stop) {
        if (stop_.stop_possible()) sqlite3_progress_handler(handle_, 1000, &stopped, &stop_);
    }
    ~StopInterrupts() {
        if (stop_.stop_possible()) sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
    }
    StopInterrupts(const StopInterrupts&) = delete;
    StopInterrupts& operator=(const StopInterrupts&) = delete;

private:
    static int stopped(void* stop) {
        return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
    }

    sqlite3* handle_;
    std::stop_token stop_;
};

// While it lives, the connection of a store made by the plain constructor fails at once, as
// locked, where it would wait for another connection's lock; then it waits as before.
class NoLockWait {
public:
    explicit NoLockWait(SQLiteDatabase& database) : database_(database) {
        database_.setLockWaits(false);
    }
    ~NoLockWait() { database_.setLockWaits(true); }
    NoLockWait(const NoLockWait&) = delete;
    NoLockWait& operator=(const NoLockWait&) = delete;

private:
    SQLiteDatabase& database_;
};

// The column order of the table; rows are read by position.
constexpr const char* columns =
    "id, source_text, target_text, source_lang, target_lang, engine, is_local, is_favorite, "
    "created_at";

std::string selectRecords(const char* tail) {
    return std::string("SELECT ") + columns + " FROM history " + tail;
}

} // namespace

std::filesystem::path HistoryStore::defaultPath() {
    return Paths::applicationSupportDir() / fileName;
}

HistoryStore::HistoryStore(const std::string& path) : database_(path) {
    // The start waits for no other program's lock on the file.
    const NoLockWait noWait(database_);
    // A file that cannot be written is read as it is: the listing needs the table alone.
    database_.setUpForStore([this] { migrate(); }, selectRecords("LIMIT 1"));
}

bool HistoryStore::isReadOnly() const noexcept {
    return database_.isReadOnly();
}

HistoryStore::HistoryStore(const std::string& path, std::stop_token stop) : database_(path) {
    database_.giveUpWaitingOnStop(std::move(stop));
    migrate();
}

bool HistoryStore::schemaIsCurrent() {
    SQLiteStatement parts(database_,
                          "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('history', "
                          "'idx_history_created', 'idx_history_fav', 'history_text_size', "
                          "'history_text_added', 'history_text_removed', 'history_text_changed')");
    if (!parts.step() || parts.columnInt64(0) != 7) return false;
    SQLiteStatement size(database_, "SELECT 1 FROM history_text_size");
    return size.step();
}

void HistoryStore::migrate() {
    // Read first: the script below takes the file's write lock even when it changes nothing,
    // and so would wait for another program writing the history at every start.
    if (schemaIsCurrent()) return;
    database_.exec("CREATE TABLE IF NOT EXISTS history("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "source_text TEXT NOT NULL, "
                   "target_text TEXT NOT NULL, "
                   "source_lang TEXT NOT NULL, "
                   "target_lang TEXT NOT NULL, "
                   "engine TEXT NOT NULL, "
                   "is_local INTEGER NOT NULL, "
                   "is_favorite INTEGER NOT NULL DEFAULT 0, "
                   "created_at REAL NOT NULL);"
                   "CREATE INDEX IF NOT EXISTS idx_history_created ON history(created_at DESC);"
                   "CREATE INDEX IF NOT EXISTS idx_history_fav ON history(is_favorite);");
    // The bytes of text the table holds, kept in one row by triggers so that a save never has
    // to add up the whole table. A history made before it is counted once, here.
    database_.transaction([&] {
        database_.exec(
            "CREATE TABLE IF NOT EXISTS history_text_size("
            "id INTEGER PRIMARY KEY CHECK(id = 1), bytes INTEGER NOT NULL);"
            "INSERT INTO history_text_size(id, bytes) SELECT 1, (SELECT COALESCE(SUM("
            "length(CAST(source_text AS BLOB)) + length(CAST(target_text AS BLOB))), 0) "
            "FROM history) WHERE NOT EXISTS (SELECT 1 FROM history_text_size);"
            "CREATE TRIGGER IF NOT EXISTS history_text_added AFTER INSERT ON history BEGIN "
            "UPDATE history_text_size SET bytes = bytes + length(CAST(NEW.source_text AS BLOB)) "
            "+ length(CAST(NEW.target_text AS BLOB)); END;"
            "CREATE TRIGGER IF NOT EXISTS history_text_removed AFTER DELETE ON history BEGIN "
            "UPDATE history_text_size SET bytes = bytes - length(CAST(OLD.source_text AS BLOB)) "
            "- length(CAST(OLD.target_text AS BLOB)); END;"
            "CREATE TRIGGER IF NOT EXISTS history_text_changed "
            "AFTER UPDATE OF source_text, target_text ON history BEGIN "
            "UPDATE history_text_size SET bytes = bytes "
            "- length(CAST(OLD.source_text AS BLOB)) - length(CAST(OLD.target_text AS BLOB)) "
            "+ length(CAST(NEW.source_text AS BLOB)) + length(CAST(NEW.target_text AS BLOB)); "
            "END;");
    });
}

std::int64_t HistoryStore::insert(const HistoryRecord& record) {
    std::int64_t id = 0;
    database_.transaction([&] {
        id = insertRow(record);
        keepWithinTextBytes(textBytesOf(record));
    });
    return id;
}

std::optional<std::int64_t> HistoryStore::insertUnlessLocked(const HistoryRecord& record) {
    std::int64_t id = 0;
    if (!unlessLocked([&] { id = insert(record); })) return std::nullopt;
    return id;
}

bool HistoryStore::unlessLocked(const std::function<void()>& change) {
    const NoLockWait noWait(database_);
    try {
        change();
        return true;
    } catch (const HistoryStoreError& error) {
        if (error.lockedOut()) return false;
        throw;
    }
}

std::int64_t HistoryStore::textBytesOf(const HistoryRecord& record) {
    return static_cast<std::int64_t>(record.sourceText.size() + record.targetText.size());
}

std::int64_t HistoryStore::insertRow(const HistoryRecord& record) {
    auto statement = SQLiteStatement::cached(
        database_, "INSERT INTO history(source_text,target_text,source_lang,"
                   "target_lang,engine,is_local,is_favorite,created_at) "
                   "VALUES(?,?,?,?,?,?,?,?)");
    statement.bind(1, record.sourceText)
        .bind(2, record.targetText)
        .bind(3, record.sourceLanguage)
        .bind(4, record.targetLanguage)
        .bind(5, record.engineLabel)
        .bind(6, record.isLocal)
        .bind(7, record.isFavorite)
        .bind(8, record.createdAt);
    statement.run();
    return sqlite3_last_insert_rowid(database_.handle());
}

std::vector<std::int64_t> HistoryStore::insert(const std::vector<HistoryRecord>& records) {
    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    database_.transaction([&] {
        std::int64_t added = 0;
        for (const auto& record : records) {
            ids.push_back(insertRow(record));
            added += textBytesOf(record);
        }
        keepWithinTextBytes(added);
    });
    return ids;
}

std::int64_t HistoryStore::textBytes() {
    auto statement = SQLiteStatement::cached(database_, "SELECT bytes FROM history_text_size");
    return statement.step() ? statement.columnInt64(0) : 0;
}

HistoryStore::Removed HistoryStore::removeListed(SQLiteStatement& candidates, int mostRows,
                                                 std::int64_t mostBytes) {
    std::vector<std::int64_t> ids;
    while (static_cast<int>(ids.size()) < mostRows && candidates.step())
        ids.push_back(candidates.columnInt64(0));
    candidates.reset();
    // The triggers keep the text's size, so what each delete frees is read off it, and no
    // text is read here.
    Removed removed;
    std::int64_t left = ids.empty() ? 0 : textBytes();
    for (const std::int64_t id : ids) {
        if (removed.bytes >= mostBytes) break;
        remove(id);
        const std::int64_t now = textBytes();
        removed.bytes += left - now;
        left = now;
        ++removed.rows;
    }
    return removed;
}

SQLiteStatement HistoryStore::oldestTrimmable() {
    // Oldest first, along the creation-time index, so only the rows that go are read. The row
    // added last is never among them, nor is a favourite.
    return SQLiteStatement::cached(database_,
                                   "SELECT id FROM history INDEXED BY idx_history_created "
                                   "WHERE is_favorite=0 AND id <> (SELECT MAX(id) FROM history) "
                                   "ORDER BY created_at ASC");
}

void HistoryStore::keepWithinTextBytes(std::int64_t mostToFree) {
    std::int64_t wanted = std::min(textBytes() - maxTextBytes, mostToFree);
    while (wanted > 0) {
        auto oldest = oldestTrimmable();
        const Removed removed = removeListed(oldest, trimBatchRows, wanted);
        if (removed.rows == 0) return;
        wanted -= removed.bytes;
    }
}

void HistoryStore::setFavorite(std::int64_t id, bool isFavorite) {
    auto statement =
        SQLiteStatement::cached(database_, "UPDATE history SET is_favorite=? WHERE id=?");
    statement.bind(1, isFavorite).bind(2, id);
    statement.run();
}

void HistoryStore::remove(std::int64_t id) {
    auto statement = SQLiteStatement::cached(database_, "DELETE FROM history WHERE id=?");
    statement.bind(1, id);
    statement.run();
}

void HistoryStore::clearNonFavorites() {
    database_.exec("DELETE FROM history WHERE is_favorite=0");
}

void HistoryStore::clearAll() {
    database_.exec("DELETE FROM history");
}

void HistoryStore::applyRetentionPolicy(int maxAgeDays, int maxCount,
                                        std::chrono::system_clock::time_point now,
                                        std::stop_token stop) {
    const double cutoff =
        SQLiteStatement::secondsSince1970(now) + static_cast<double>(maxAgeDays) * -24.0 * 3600.0;
    const int keep = maxCount > 0 ? maxCount : 0;
    // A stop asked for ends the statement running then (a batch rolls back whole, a VACUUM
    // leaves the file as it was), not only the loop between batches.
    StopInterrupts interrupts(database_.handle(), stop);

    inBatches(stop, [&] {
        auto byAge = SQLiteStatement::cached(
            database_, "SELECT id FROM history WHERE is_favorite=0 AND created_at < ? "
                       "ORDER BY created_at ASC");
        byAge.bind(1, cutoff);
        return removeListed(byAge, trimBatchRows, trimBatchBytes).rows;
    });
    inBatches(stop, [&] {
        auto byCount =
            SQLiteStatement::cached(database_, "SELECT id FROM history WHERE is_favorite=0 "
                                               "ORDER BY created_at DESC LIMIT -1 OFFSET ?");
        byCount.bind(1, keep);
        return removeListed(byCount, trimBatchRows, trimBatchBytes).rows;
    });
    inBatches(stop, [&] {
        const std::int64_t excess = textBytes() - maxTextBytes;
        if (excess <= 0) return 0;
        auto oldest = oldestTrimmable();
        return removeListed(oldest, trimBatchRows, std::min(excess, trimBatchBytes)).rows;
    });
    if (!stop.stop_requested()) giveBackFreePages(stop);
}

void HistoryStore::inBatches(const std::stop_token& stop, const std::function<int()>& batch) {
    while (!stop.stop_requested()) {
        int removed = 0;
        database_.transaction([&] { removed = batch(); });
        if (removed == 0) return;
    }
}

std::int64_t HistoryStore::pragma(const char* name) {
    SQLiteStatement statement(database_, std::string("PRAGMA ") + name);
    return statement.step() ? statement.columnInt64(0) : 0;
}

void HistoryStore::giveBackFreePages(const std::stop_token& stop) {
    const std::int64_t freePages = pragma("freelist_count");
    const std::int64_t pages = pragma("page_count");
    const std::int64_t pageBytes = pragma("page_size");
    // Pages freed by the adds' own trims are used again by the next records: only a trim that
    // left a large part of the file free gives it back.
    if (freePages == 0 || (freePages * pageBytes < giveBackBytes && freePages * 4 < pages)) {
        checkpointTruncating(stop);
        return;
    }
    constexpr std::int64_t incremental = 2;
    if (pragma("auto_vacuum") != incremental) {
        // A file made without it can take the mode only through a VACUUM, which rewrites the
        // records kept (at most the bound and the favourites) once; later trims give their
        // pages back a step at a time.
        database_.exec("PRAGMA auto_vacuum=INCREMENTAL");
        database_.exec("VACUUM");
    } else {
        // Steps of their own transactions, so that an add waits for one step at most.
        const std::string step =
            "PRAGMA incremental_vacuum(" + std::to_string(trimBatchBytes / pageBytes) + ")";
        while (!stop.stop_requested() && pragma("freelist_count") > 0)
            database_.exec(step);
    }
    checkpointTruncating(stop);
}

void HistoryStore::checkpointTruncating(const std::stop_token& stop) {
    // The log grew with the trim; emptied, it gives that space back too, and only a checkpoint
    // that copies the whole log shrinks the file to what the VACUUM left. Readers and writers
    // are waited for by the busy handler, but a checkpoint another connection runs (an add's
    // automatic one) makes this one return at once without trying: it tries again, within the
    // connection's busy timeout. Another connection still reading at the end leaves a plain
    // checkpoint, which is no failure.
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLiteDatabase::busyTimeoutMs);
    while (sqlite3_wal_checkpoint_v2(database_.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                     nullptr, nullptr) == SQLITE_BUSY &&
           !stop.stop_requested() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<HistoryRecord> HistoryStore::recent(int limit) {
    auto statement =
        SQLiteStatement::cached(database_, selectRecords("ORDER BY created_at DESC LIMIT ?"));
    statement.bind(1, limit);
    return rows(statement);
}

std::vector<HistoryRecord> HistoryStore::favorites(int limit) {
    auto statement = SQLiteStatement::cached(
        database_, selectRecords("WHERE is_favorite=1 ORDER BY created_at DESC LIMIT ?"));
    statement.bind(1, limit);
    return rows(statement);
}

std::vector<HistoryRecord> HistoryStore::search(const std::string& keyword, int limit) {
    auto statement = SQLiteStatement::cached(
        database_,
        selectRecords("WHERE source_text LIKE ?1 OR target_text LIKE ?1 ORDER BY created_at DESC "
                      "LIMIT ?2"));
    // The keyword goes in as typed: "%" and "_" in it keep their LIKE meaning.
    statement.bind(1, "%" + keyword + "%").bind(2, limit);
    return rows(statement);
}

std::int64_t HistoryStore::count() {
    auto statement = SQLiteStatement::cached(database_, "SELECT COUNT(*) FROM history");
    return statement.step() ? statement.columnInt64(0) : 0;
}

std::vector<HistoryRecord> HistoryStore::rows(SQLiteStatement& statement) {
    return statement.collect([](const SQLiteStatement& row) {
        HistoryRecord r;
        // In the column order of selectRecords.
        row.read(r.id, r.sourceText, r.targetText, r.sourceLanguage, r.targetLanguage,
                 r.engineLabel, r.isLocal, r.isFavorite, r.createdAt);
        return r;
    });
}

} // namespace quillora
