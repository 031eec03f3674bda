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
}

std::int64_t HistoryStore::insert(const HistoryRecord& record) {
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
            ids.push_back(insert(record));
    });
    return ids;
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
