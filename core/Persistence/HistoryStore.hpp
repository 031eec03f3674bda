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
class HistoryStore final {
public:
    static constexpr const char* fileName = "history.sqlite";
    // Where the program keeps the file: the application-support folder (created by the
    // caller before opening).
    static std::filesystem::path defaultPath();

    // Opens (creating) the file and sets up the table and its indexes.
    explicit HistoryStore(const std::string& path);

    // Adds a record (its id is ignored) and returns the new row id. Ids are never reused.
    std::int64_t insert(const HistoryRecord& record);
    // Adds all records in one transaction: either all are stored or none. Returns their ids
    // in order.
    std::vector<std::int64_t> insert(const std::vector<HistoryRecord>& records);

    // An id that does not exist changes nothing.
    void setFavorite(std::int64_t id, bool isFavorite);
    void remove(std::int64_t id);
    void clearNonFavorites();
    void clearAll();

    // Removes the non-favourites created more than `maxAgeDays` days before `now`, then keeps
    // only the `maxCount` newest non-favourites (a negative count counts as 0). Favourites are
    // neither removed nor counted. Both passes run in one transaction.
    void applyRetentionPolicy(int maxAgeDays, int maxCount,
                              std::chrono::system_clock::time_point now);

    // Newest first. A negative limit means no limit.
    std::vector<HistoryRecord> recent(int limit);
    std::vector<HistoryRecord> favorites(int limit);
    // Records whose source or translation contains `keyword` as typed: "%" and "_" are plain
    // characters, ASCII letters match either case. Newest first.
    std::vector<HistoryRecord> search(const std::string& keyword, int limit);
    std::int64_t count();

private:
    void migrate();
    std::vector<HistoryRecord> rows(SQLiteStatement& statement);

    SQLiteDatabase database_;
};

} // namespace quillora
