/*
 * Keeps looked-up words in one SQLite table, one row per normalised word, and carries their review
 * state. The constructor hands migrate() to the database as its set-up step; after that an
 * operation typically takes a cached statement, binds it and steps it. A look-up inserts or
 * updates a row, while a review reads the row's box, lets SRSScheduler compute the next state and
 * writes that back. The list reads share one column list and one row reader, which must agree on
 * order. The export functions work on entries already read and never touch the database.
 */
#include "core/Persistence/VocabularyStore.hpp"

#include "core/Base/Paths.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Persistence/SQLiteStatement.hpp"

namespace quillora {

namespace {

// rows() reads these by position, not by name, so a column added or moved here must be added or
// moved there as well.
constexpr const char* columns = "id, word, preview, target_lang, lookup_count, first_seen, "
                                "last_seen, srs_box, srs_due";

// The finished text is also what the statement cache is asked for, so limits and times stay "?"
// parameters in `tail` instead of being written into it.
std::string selectEntries(const char* tail) {
    return std::string("SELECT ") + columns + " FROM vocabulary " + tail;
}

// Replaces from left to right without scanning the inserted text again, so a doubled quote is not
// doubled twice. `from` must not be empty: the search position would never advance.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos;
         start = at + from.size()) {
        out.append(text.substr(start, at - start)).append(to);
    }
    out.append(text.substr(start));
    return out;
}

// Doubling the inner quotes keeps them from ending the field: say "hi" becomes "say ""hi""".
// Commas and line breaks may then stay as they are.
std::string csvQuoted(std::string_view text) {
    return "\"" + replaced(text, "\"", "\"\"") + "\"";
}

// One field of a flash-card line: a tab or any line break (LF, CR or CR LF) would split the
// line or the row, so tabs become spaces and line breaks Anki's own "<br>".
std::string ankiField(std::string_view text) {
    // CR LF has to go before the single CR and LF, or one Windows line break would become two
    // "<br>".
    return replaced(replaced(replaced(replaced(text, "\t", " "), "\r\n", "<br>"), "\r", "<br>"),
                    "\n", "<br>");
}

} // namespace

std::filesystem::path VocabularyStore::defaultPath() {
    return Paths::applicationSupportDir() / fileName;
}

// Only a reference to `clock` is kept, so the clock must outlive the store.
VocabularyStore::VocabularyStore(const std::string& path, Clock& clock)
    : database_(path), clock_(clock) {
    // A file that cannot be written is read as it is, when it has the columns the reads name.
    database_.setUpForStore([this] { migrate(); }, selectEntries("LIMIT 1"));
}

// Can run on a new, an old or a current book: the table and indexes are created only when absent,
// and existing rows are kept.
void VocabularyStore::migrate() {
    database_.exec("CREATE TABLE IF NOT EXISTS vocabulary("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "word TEXT NOT NULL UNIQUE, "
                   "preview TEXT NOT NULL DEFAULT '', "
                   "target_lang TEXT NOT NULL DEFAULT '', "
                   "lookup_count INTEGER NOT NULL DEFAULT 1, "
                   "first_seen REAL NOT NULL, "
                   "last_seen REAL NOT NULL, "
                   "srs_box INTEGER NOT NULL DEFAULT 0, "
                   "srs_due REAL NOT NULL DEFAULT 0);"
                   "CREATE INDEX IF NOT EXISTS idx_vocab_last_seen ON vocabulary(last_seen DESC);");
    // A book made before review scheduling lacks these columns; on a current one the
    // additions fail with a duplicate-column message, which is expected.
    for (const char* addition :
         {"ALTER TABLE vocabulary ADD COLUMN srs_box INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE vocabulary ADD COLUMN srs_due REAL NOT NULL DEFAULT 0"}) {
        try {
            database_.exec(addition);
        } catch (const HistoryStoreError&) {
        }
    }
    // Must follow the additions above: in an older book srs_due does not exist until then, and the
    // index could not be built on it.
    database_.exec("CREATE INDEX IF NOT EXISTS idx_vocab_srs_due ON vocabulary(srs_due ASC)");
}

std::string VocabularyStore::normalize(std::string_view text) {
    return unicode::lowercased(unicode::trimmed(text));
}

// Expects text that normalize() has already treated; only the plain space separates words here.
// The length limit counts graphemes, not bytes, so accented or Chinese text is not cut short by
// its encoding.
bool VocabularyStore::isVocabularyWord(std::string_view text) {
    if (text.empty() || unicode::graphemeCount(text) > 64) return false;
    int pieces = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto space = text.find(' ', start);
        const auto end = space == std::string_view::npos ? text.size() : space;
        // Empty pieces between repeated spaces are not counted: "a  b" has two words. The fourth
        // real piece ends the check at once.
        if (end > start && ++pieces >= 4) return false;
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    // A text of spaces alone has no piece and is refused.
    return pieces > 0;
}

void VocabularyStore::recordLookup(const std::string& word, const std::string& preview,
                                   const std::string& targetLanguage) {
    const std::string w = normalize(word);
    if (!isVocabularyWord(w)) return;
    const auto now = clock_.now();
    // The UNIQUE word decides between insert and update. A new row leaves out srs_box and srs_due,
    // so their defaults of 0 put it in box 0 with a due time in 1970, which makes it due at once.
    // On a conflict, columns not named after SET keep their values.
    auto statement = SQLiteStatement::cached(
        database_, "INSERT INTO vocabulary(word, preview, target_lang, lookup_count, "
                   "first_seen, last_seen)\n"
                   "VALUES(?,?,?,1,?,?)\n"
                   "ON CONFLICT(word) DO UPDATE SET\n"
                   "  lookup_count = lookup_count + 1,\n"
                   "  preview = excluded.preview,\n"
                   "  last_seen = excluded.last_seen");
    // One clock reading fills both times, so a new word has equal first_seen and last_seen.
    statement.bind(1, w).bind(2, preview).bind(3, targetLanguage).bind(4, now).bind(5, now);
    statement.run();
}

std::vector<VocabularyEntry> VocabularyStore::entries(bool orderByCount, int limit) {
    // Each ordering is its own SQL text and so has its own cached statement. The second sort key
    // orders words with equal counts by latest look-up.
    auto statement = SQLiteStatement::cached(
        database_, selectEntries(orderByCount ? "ORDER BY lookup_count DESC, last_seen DESC LIMIT ?"
                                              : "ORDER BY last_seen DESC LIMIT ?"));
    statement.bind(1, limit);
    return rows(statement);
}

std::vector<VocabularyEntry> VocabularyStore::search(const std::string& keyword, int limit) {
    auto statement = SQLiteStatement::cached(
        database_, selectEntries("WHERE word LIKE ?1 OR preview LIKE ?1 ORDER BY last_seen DESC "
                                 "LIMIT ?2"));
    // The keyword goes in as typed: "%" and "_" in it keep their LIKE meaning.
    statement.bind(1, "%" + keyword + "%").bind(2, limit);
    return rows(statement);
}

// The bound is inclusive: a word due exactly at `now` is listed. Words never reviewed hold 0 and
// therefore come before reviewed ones.
std::vector<VocabularyEntry> VocabularyStore::dueEntries(std::chrono::system_clock::time_point now,
                                                         int limit) {
    auto statement = SQLiteStatement::cached(
        database_,
        selectEntries("WHERE srs_due <= ? ORDER BY srs_due ASC, last_seen DESC LIMIT ?"));
    statement.bind(1, now).bind(2, limit);
    return rows(statement);
}

// Uses the same condition as dueEntries() but no limit, so the number can exceed the length of a
// limited list.
std::int64_t VocabularyStore::dueCount(std::chrono::system_clock::time_point now) {
    auto statement =
        SQLiteStatement::cached(database_, "SELECT COUNT(*) FROM vocabulary WHERE srs_due <= ?");
    statement.bind(1, now);
    return statement.step() ? statement.columnInt64(0) : 0;
}

// Reads the box, computes the next state and writes it. The grade acts on the stored box, not on
// one the caller remembers, so calling this twice with "good" moves the word up twice.
SRSScheduler::Result VocabularyStore::applyReview(std::int64_t id, SRSGrade grade,
                                                  std::chrono::system_clock::time_point now) {
    int box = 0;
    {
        // Back before the update, so that a store read-only until now can write it.
        auto select =
            SQLiteStatement::cached(database_, "SELECT srs_box FROM vocabulary WHERE id=?");
        select.bind(1, id);
        // No row means an unknown id; throwing here leaves the table untouched, whereas the update
        // alone would match nothing and report no error.
        if (!select.step()) {
            throw HistoryStoreError::step("生词不存在（id=" + std::to_string(id) + "）");
        }
        box = select.columnInt(0);
    }
    const auto result = SRSScheduler::review(box, grade, now);
    auto update =
        SQLiteStatement::cached(database_, "UPDATE vocabulary SET srs_box=?, srs_due=? WHERE id=?");
    update.bind(1, result.box).bind(2, result.dueAt).bind(3, id);
    update.run();
    return result;
}

std::int64_t VocabularyStore::count() {
    auto statement = SQLiteStatement::cached(database_, "SELECT COUNT(*) FROM vocabulary");
    return statement.step() ? statement.columnInt64(0) : 0;
}

// An id that is not in the book matches no row and is not an error.
void VocabularyStore::remove(std::int64_t id) {
    auto statement = SQLiteStatement::cached(database_, "DELETE FROM vocabulary WHERE id=?");
    statement.bind(1, id);
    statement.run();
}

// Empties the table but keeps it and its indexes. Because of AUTOINCREMENT, later words do not get
// the ids of deleted ones.
void VocabularyStore::clearAll() {
    database_.exec("DELETE FROM vocabulary");
}

// The line feed goes before each entry, so an empty list yields just the header.
std::string VocabularyStore::csv(const std::vector<VocabularyEntry>& entries) {
    std::string out = "word,lookup_count,preview";
    for (const auto& entry : entries) {
        out += '\n';
        out += csvQuoted(entry.word) + "," + std::to_string(entry.lookupCount) + "," +
               csvQuoted(entry.preview);
    }
    return out;
}

std::string VocabularyStore::ankiTSV(const std::vector<VocabularyEntry>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += '\n';
        out += ankiField(entries[i].word);
        out += '\t';
        out += ankiField(entries[i].preview);
    }
    return out;
}

// Expects a statement made with selectEntries() whose parameters are already bound, and steps it
// to its end.
std::vector<VocabularyEntry> VocabularyStore::rows(SQLiteStatement& statement) {
    return statement.collect([](const SQLiteStatement& row) {
        VocabularyEntry e;
        // In the column order of selectEntries.
        row.read(e.id, e.word, e.preview, e.targetLanguage, e.lookupCount, e.firstSeen, e.lastSeen,
                 e.srsBox, e.srsDueAt);
        return e;
    });
}

} // namespace quillora
