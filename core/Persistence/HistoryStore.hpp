#pragma once

#include "core/Persistence/HistoryRecord.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora {

class SQLiteStatement;

// The translation history in "history.sqlite": list, search, star, delete and trim past
// results. Favourites are never removed by trimming. Every operation throws
// HistoryStoreError; a read that fails part-way throws rather than returning fewer rows.
// Used from one thread at a time.
//
// The text the history holds (sources and translations) is bounded by maxTextBytes, kept as
// records are added: the oldest records that are not favourites go first, so a run of long
// texts cannot fill the disk. Favourites are kept whatever their size, and so is the record
// added last: a history whose favourites alone exceed the bound keeps them and its newest
// record, and nothing else.
class HistoryStore final {
public:
    static constexpr const char* fileName = "history.sqlite";
    // Where the program keeps the file: the application-support folder (created by the
    // caller before opening).
    static std::filesystem::path defaultPath();
    // The most bytes of text (UTF-8 sources and translations) the history keeps: thousands of
    // records of ordinary length many times over, and still a small file.
    static constexpr std::int64_t maxTextBytes = 64ll * 1024 * 1024;

    // Opens (creating) the file and sets up the table and its indexes.
    explicit HistoryStore(const std::string& path);

    // Adds a record (its id is ignored) and returns the new row id, then trims the oldest
    // non-favourites beyond maxTextBytes. Ids are never reused.
    std::int64_t insert(const HistoryRecord& record);
    // Adds all records in one transaction (then trims, as above): either all are stored or
    // none. Returns their ids in order.
    std::vector<std::int64_t> insert(const std::vector<HistoryRecord>& records);

    // An id that does not exist changes nothing.
    void setFavorite(std::int64_t id, bool isFavorite);
    void remove(std::int64_t id);
    void clearNonFavorites();
    void clearAll();

    // Removes the non-favourites created more than `maxAgeDays` days before `now`, then keeps
    // only the `maxCount` newest non-favourites (a negative count counts as 0), then trims to
    // maxTextBytes. Favourites are neither removed nor counted. All passes run in one
    // transaction.
    void applyRetentionPolicy(int maxAgeDays, int maxCount,
                              std::chrono::system_clock::time_point now);

    // Newest first. A negative limit means no limit.
    std::vector<HistoryRecord> recent(int limit);
    std::vector<HistoryRecord> favorites(int limit);
    // Records whose source or translation is LIKE "%" + keyword + "%": the keyword as typed,
    // so "%" and "_" in it are wildcards; ASCII letters match either case. Newest first.
    std::vector<HistoryRecord> search(const std::string& keyword, int limit);
    std::int64_t count();
    // The bytes of text the records hold now.
    std::int64_t textBytes();

private:
    void migrate();
    std::int64_t insertRow(const HistoryRecord& record);
    // Removes the oldest non-favourites (never the newest record) until the text is within
    // maxTextBytes or no such record is left. Inside the caller's transaction.
    void keepWithinTextBytes();
    std::vector<HistoryRecord> rows(SQLiteStatement& statement);

    SQLiteDatabase database_;
};

} // namespace quillora
