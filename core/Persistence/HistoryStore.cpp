#include "core/Persistence/HistoryStore.hpp"

#include "core/Base/Paths.hpp"
#include "core/Persistence/SQLiteStatement.hpp"

namespace quillora {

namespace {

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
    migrate();
}

void HistoryStore::migrate() {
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
        keepWithinTextBytes();
    });
    return id;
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
        for (const auto& record : records)
            ids.push_back(insertRow(record));
        keepWithinTextBytes();
    });
    return ids;
}

std::int64_t HistoryStore::textBytes() {
    auto statement = SQLiteStatement::cached(database_, "SELECT bytes FROM history_text_size");
    return statement.step() ? statement.columnInt64(0) : 0;
}

void HistoryStore::keepWithinTextBytes() {
    const std::int64_t excess = textBytes() - maxTextBytes;
    if (excess <= 0) return;
    // Oldest first, along the creation-time index, so only the rows that go are read. The row
    // added last is never among them, nor is a favourite.
    std::vector<std::int64_t> doomed;
    {
        auto oldest = SQLiteStatement::cached(
            database_,
            "SELECT id, length(CAST(source_text AS BLOB)) + length(CAST(target_text AS BLOB)) "
            "FROM history INDEXED BY idx_history_created "
            "WHERE is_favorite=0 AND id <> (SELECT MAX(id) FROM history) ORDER BY created_at ASC");
        std::int64_t freed = 0;
        while (freed < excess && oldest.step()) {
            doomed.push_back(oldest.columnInt64(0));
            freed += oldest.columnInt64(1);
        }
    }
    for (const std::int64_t id : doomed)
        remove(id);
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
                                        std::chrono::system_clock::time_point now) {
    const double cutoff =
        SQLiteStatement::secondsSince1970(now) + static_cast<double>(maxAgeDays) * -24.0 * 3600.0;
    const int keep = maxCount > 0 ? maxCount : 0;
    database_.transaction([&] {
        auto byAge = SQLiteStatement::cached(
            database_, "DELETE FROM history WHERE is_favorite=0 AND created_at < ?");
        byAge.bind(1, cutoff);
        byAge.run();

        auto byCount = SQLiteStatement::cached(
            database_, "DELETE FROM history WHERE is_favorite=0 AND id IN (\n"
                       "  SELECT id FROM history WHERE is_favorite=0 "
                       "ORDER BY created_at DESC LIMIT -1 OFFSET ?\n)");
        byCount.bind(1, keep);
        byCount.run();

        keepWithinTextBytes();
    });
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
