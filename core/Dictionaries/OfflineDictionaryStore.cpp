#include "core/Dictionaries/OfflineDictionaryStore.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Persistence/SQLiteStatement.hpp"

#include <array>

namespace quillora {
namespace {

constexpr char unitSeparator = '\x1F';

// `headword` holds each entry's simplified and traditional forms as one key, so a look-up by
// either script is one index search whose rows come in source order (term, then entry). Two
// indexes, one per column, made that an OR of two searches sorted afterwards in a temporary
// table, which cost as much as the search itself; a file of schema 1 had those, and its rebuild
// drops them.
constexpr const char* schemaScript =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cedict(simplified TEXT NOT NULL, traditional TEXT NOT NULL, "
    "pinyin TEXT NOT NULL, definitions TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS headword(term TEXT NOT NULL, entry INTEGER NOT NULL, "
    "PRIMARY KEY(term, entry)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS cmudict(word TEXT PRIMARY KEY, ipa TEXT NOT NULL);";

// Calls `f` with every line of `text`. A line ends at LF, CR, CR LF, U+0085, U+2028 or U+2029.
template <class F> void forEachLine(std::string_view text, F&& f) {
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t terminator = 0;
        if (c == '\n') {
            terminator = 1;
        } else if (c == '\r') {
            terminator = (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            terminator = 2;
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            terminator = 3;
        }
        if (terminator == 0) {
            ++i;
            continue;
        }
        f(text.substr(start, i - start));
        i += terminator;
        start = i;
    }
    if (start < n) f(text.substr(start));
}

// Steps an insert whose refusal by a constraint only means "skip this row"; any other failure
// (a full disk, an I/O error) must end the build rather than leave a silently partial file.
void insertSkippingRefused(SQLiteDatabase& database, SQLiteStatement& statement) {
    const int result = sqlite3_step(statement.get());
    if (result == SQLITE_DONE || (result & 0xFF) == SQLITE_CONSTRAINT) return;
    throw HistoryStoreError::step(database.errorMessage());
}

std::string joined(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                            : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

constexpr std::array<std::string_view, 10> circledNumbers{"①", "②", "③", "④", "⑤",
                                                          "⑥", "⑦", "⑧", "⑨", "⑩"};

} // namespace

OfflineDictionaryStore::OfflineDictionaryStore(const std::string& path) : database_(path) {
    migrate();
}

void OfflineDictionaryStore::migrate() {
    database_.exec(schemaScript);
}

bool OfflineDictionaryStore::isBuilt() {
    try {
        SQLiteStatement statement(database_, "SELECT value FROM meta WHERE key='built_version'");
        return statement.step() && statement.columnText(0) == std::to_string(schemaVersion);
    } catch (const HistoryStoreError&) {
        return false;
    }
}

void OfflineDictionaryStore::build(std::string_view cedictText, std::string_view cmudictText) {
    database_.transaction([&] {
        database_.exec(
            "DELETE FROM cedict; DELETE FROM headword; DELETE FROM cmudict; DELETE FROM meta;"
            "DROP INDEX IF EXISTS idx_cedict_simplified; DROP INDEX IF EXISTS "
            "idx_cedict_traditional;");

        SQLiteStatement cedict(
            database_,
            "INSERT INTO cedict(simplified, traditional, pinyin, definitions) VALUES(?,?,?,?)");
        forEachLine(cedictText, [&](std::string_view line) {
            const auto entry = CEDICTParser::parse(line);
            if (!entry) return;
            cedict.reset();
            cedict.bind(1, entry->simplified)
                .bind(2, entry->traditional)
                .bind(3, entry->pinyin)
                .bind(4, joined(entry->definitions, unitSeparator));
            insertSkippingRefused(database_, cedict);
        });
        // Sorted first, so the key's b-tree is filled in order; UNION drops the second copy of
        // an entry whose two forms are the same.
        database_.exec("INSERT INTO headword(term, entry) SELECT simplified, rowid FROM cedict "
                       "UNION SELECT traditional, rowid FROM cedict ORDER BY 1, 2");

        SQLiteStatement cmudict(database_, "INSERT OR IGNORE INTO cmudict(word, ipa) VALUES(?,?)");
        forEachLine(cmudictText, [&](std::string_view line) {
            const auto pronunciation = CMUDictParser::parse(line);
            if (!pronunciation) return;
            cmudict.reset();
            cmudict.bind(1, pronunciation->word).bind(2, pronunciation->ipa);
            insertSkippingRefused(database_, cmudict);
        });

        // The mark goes last, inside the transaction: a half-built file is never marked.
        SQLiteStatement mark(database_, "INSERT INTO meta(key, value) VALUES('built_version', ?)");
        mark.bind(1, std::to_string(schemaVersion));
        mark.run();
    });
}

std::vector<CEDICTEntry> OfflineDictionaryStore::chineseEntries(std::string_view term, int limit) {
    if (limit <= 0) return {};
    // Ordered by entry so that a headword's senses come in the order of the source file; the
    // key gives that order, so no sorting is needed and the search stops after `limit` rows.
    auto statement = SQLiteStatement::cached(
        database_, "SELECT c.simplified, c.traditional, c.pinyin, c.definitions "
                   "FROM headword h JOIN cedict c ON c.rowid=h.entry "
                   "WHERE h.term=? ORDER BY h.entry LIMIT ?");
    statement.bind(1, term).bind(2, limit);
    std::vector<CEDICTEntry> entries;
    while (statement.step()) {
        entries.push_back(CEDICTEntry{statement.columnText(1), statement.columnText(0),
                                      statement.columnText(2),
                                      split(statement.columnText(3), unitSeparator)});
    }
    return entries;
}

std::optional<std::string> OfflineDictionaryStore::ipa(std::string_view word) {
    auto statement = SQLiteStatement::cached(database_, "SELECT ipa FROM cmudict WHERE word=?");
    statement.bind(1, unicode::lowercased(word));
    if (!statement.step()) return std::nullopt;
    return statement.columnText(0);
}

std::optional<std::string>
OfflineDictionaryStore::renderChinese(const std::vector<CEDICTEntry>& entries) {
    if (entries.empty()) return std::nullopt;
    std::string card;
    for (const auto& entry : entries) {
        if (!card.empty()) card += "\n\n";
        card += PinyinFormatter::display(entry.pinyin);
        if (entry.traditional != entry.simplified) card += "（繁：" + entry.traditional + "）";
        for (std::size_t i = 0; i < entry.definitions.size() && i < circledNumbers.size(); ++i) {
            card += '\n';
            card += circledNumbers[i];
            card += ' ';
            card += entry.definitions[i];
        }
    }
    return card;
}

} // namespace quillora
