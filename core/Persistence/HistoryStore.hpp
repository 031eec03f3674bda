#pragma once

#include "core/Persistence/HistoryRecord.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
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

    // Opens (creating) the file and sets up the table and its indexes. A file that cannot be
    // written (a full disk, a read-only file, folder or mount) opens read-only when it holds the
    // table: it lists as before, and a write throws step (SQLiteDatabase::readOnlyMessage) until
    // the file can be written again, when it is stored as usual. The interface thread's store: a
    // file set up before is only read here, and one that needs setting up while another
    // connection holds its write lock does not wait for it: the set-up is left to the next use.
    explicit HistoryStore(const std::string& path);
    // The same for a worker's own connection: a wait for another connection's lock, in the set-up
    // and in every later operation, ends as soon as `stop` is asked for, and the operation throws
    // step("database is locked").
    HistoryStore(const std::string& path, std::stop_token stop);
    // The store could only open its file for reading, and cannot write now: nothing can be
    // added, starred or trimmed.
    bool isReadOnly() const noexcept;

    // Adds a record (its id is ignored) and returns the new row id, then trims the oldest
    // non-favourites beyond maxTextBytes, freeing no more text than was added: a history
    // within the bound stays within it, and one beyond it from before does not grow while the
    // add costs no more than the record (applyRetentionPolicy trims the rest). Ids are never
    // reused.
    std::int64_t insert(const HistoryRecord& record);
    // Adds all records in one transaction (then trims, as above): either all are stored or
    // none. Returns their ids in order.
    std::vector<std::int64_t> insert(const std::vector<HistoryRecord>& records);
    // The single add above without waiting for another connection's write lock: nothing, at
    // once and with nothing added, while one holds it. Other failures throw as insert does. For
    // a store made by the first constructor, whose later operations wait as before.
    std::optional<std::int64_t> insertUnlessLocked(const HistoryRecord& record);
    // Runs `change` (calls of this store's changes, one statement or one transaction) the same
    // way: false, at once and with nothing changed, while another connection holds the write
    // lock; true once it ran. Other failures throw as the change does.
    bool unlessLocked(const std::function<void()>& change);

    // An id that does not exist changes nothing.
    void setFavorite(std::int64_t id, bool isFavorite);
    void remove(std::int64_t id);
    void clearNonFavorites();
    void clearAll();

    // Removes the non-favourites created more than `maxAgeDays` days before `now`, then keeps
    // only the `maxCount` newest non-favourites (a negative count counts as 0), then trims to
    // maxTextBytes. Favourites are neither removed nor counted. The passes remove rows in
    // batches, each its own short transaction (at most trimBatchRows rows or about
    // trimBatchBytes of text), so another connection's add waits for one batch at most, and
    // the log stays small. A trim that left much of the file free then gives it back to the
    // file system (a file made before is rewritten once by a VACUUM to allow that) and
    // empties the log. `stop` ends the work at once, the batches before kept (a statement it
    // interrupted throws step("interrupted")): a history trimmed part-way is trimmed further
    // next time.
    void applyRetentionPolicy(int maxAgeDays, int maxCount,
                              std::chrono::system_clock::time_point now, std::stop_token stop = {});

    // Newest first. A negative limit means no limit.
    std::vector<HistoryRecord> recent(int limit);
    std::vector<HistoryRecord> favorites(int limit);
    // Records whose source or translation is LIKE "%" + keyword + "%": the keyword as typed,
    // so "%" and "_" in it are wildcards; ASCII letters match either case. Newest first.
    std::vector<HistoryRecord> search(const std::string& keyword, int limit);
    std::int64_t count();
    // The bytes of text the records hold now.
    std::int64_t textBytes();

    // What one transaction of a trim removes at most: rows, and bytes of text (the batch
    // stops at the row that reaches it).
    static constexpr int trimBatchRows = 256;
    static constexpr std::int64_t trimBatchBytes = 8ll * 1024 * 1024;
    // The free space after a trim that is given back to the file system (or a quarter of the
    // file, if that is less).
    static constexpr std::int64_t giveBackBytes = 16ll * 1024 * 1024;

private:
    struct Removed {
        int rows = 0;
        std::int64_t bytes = 0;
    };

    void migrate();
    // Whether the tables, indexes, triggers and the text's size row are there: read only.
    bool schemaIsCurrent();
    std::int64_t insertRow(const HistoryRecord& record);
    static std::int64_t textBytesOf(const HistoryRecord& record);
    // Removes the rows whose ids `candidates` lists first (it is stepped, then reset), at most
    // `mostRows` of them, stopping once `mostBytes` of text are gone. Inside the caller's
    // transaction.
    Removed removeListed(SQLiteStatement& candidates, int mostRows, std::int64_t mostBytes);
    // The non-favourites oldest first, the newest record left out.
    SQLiteStatement oldestTrimmable();
    // Removes the oldest non-favourites (never the newest record) until the text is within
    // maxTextBytes, `mostToFree` bytes are freed, or no such record is left. Inside the
    // caller's transaction.
    void keepWithinTextBytes(std::int64_t mostToFree);
    // Runs `batch` (which answers how many rows it removed) in transactions of its own until
    // it removes none or `stop` is asked for.
    void inBatches(const std::stop_token& stop, const std::function<int()>& batch);
    std::int64_t pragma(const char* name);
    void giveBackFreePages(const std::stop_token& stop);
    void checkpointTruncating(const std::stop_token& stop);
    std::vector<HistoryRecord> rows(SQLiteStatement& statement);

    SQLiteDatabase database_;
};

} // namespace quillora
