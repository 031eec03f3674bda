#include "core/Persistence/GlossaryStore.hpp"

#include "core/Base/Paths.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/LLM/GlossaryLimit.hpp"
#include "core/Logging/Log.hpp"
#include "core/Persistence/SQLiteStatement.hpp"

#include <fstream>
#include <limits>
#include <optional>

namespace quillora {

namespace {

// Calls `f` with every record of CSV text, until it answers false: the bytes up to a line
// break (LF, CR or CR LF) outside double quotes, quotes kept, blank records included. The
// separators are ASCII and so never part of a longer UTF-8 sequence: the bytes are scanned as they
// are.
template <class F> void forEachRecord(std::string_view text, F&& f) {
    std::size_t start = 0;
    std::size_t i = 0;
    bool inQuotes = false;
    while (true) {
        i = text.find_first_of(inQuotes ? std::string_view("\"") : std::string_view("\"\r\n"), i);
        if (i == std::string_view::npos) break;
        if (text[i] == '"') {
            // A doubled quote inside quotes is an escaped one and leaves them open.
            if (inQuotes && i + 1 < text.size() && text[i + 1] == '"') {
                i += 2;
            } else {
                inQuotes = !inQuotes;
                ++i;
            }
            continue;
        }
        if (!f(text.substr(start, i - start))) return;
        i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    f(text.substr(start));
}

// The first `keptFields` fields of one record, quoting removed. The scan stops once they are
// found: the fields after them are never built, so a line of millions of commas costs no more
// than a short one. Absent when a kept field is longer than `maxFieldBytes`, found without
// building more than that much of it.
std::optional<std::vector<std::string>> fieldsOf(std::string_view record, std::size_t maxFieldBytes,
                                                 std::size_t keptFields) {
    std::vector<std::string> fields;
    std::string field;
    bool inQuotes = false;
    bool tooLong = false;
    const auto append = [&](std::string_view bytes) {
        if (tooLong || bytes.size() > maxFieldBytes - field.size()) {
            tooLong = true;
            return;
        }
        field.append(bytes);
    };
    std::size_t i = 0;
    while (i < record.size()) {
        const std::size_t special = record.find_first_of(inQuotes ? "\"" : "\",", i);
        if (special == std::string_view::npos) {
            append(record.substr(i));
            break;
        }
        append(record.substr(i, special - i));
        if (record[special] == ',') {
            if (tooLong) return std::nullopt;
            fields.push_back(std::move(field));
            field.clear();
            if (fields.size() == keptFields) return fields;
            i = special + 1;
        } else if (inQuotes && special + 1 < record.size() && record[special + 1] == '"') {
            append("\"");
            i = special + 2;
        } else {
            inQuotes = !inQuotes;
            i = special + 1;
        }
    }
    if (tooLong) return std::nullopt;
    fields.push_back(std::move(field));
    return fields;
}

// What a term is made of: source, target, domain and priority. Later fields are ignored.
constexpr std::size_t termFields = 4;

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate negatively so that the smallest 64-bit value is readable too.
    std::int64_t value = 0;
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == min) return std::nullopt;
        value = -value;
    }
    return value;
}

// The byte sizes of a stored term's three texts, read from the row's header through SQLite's
// blob handles: a field of any size is measured without a byte of it being read. One handle
// per column, moved from row to row.
class StoredFieldBytes {
public:
    struct Bytes {
        std::size_t source = 0;
        std::size_t target = 0;
        std::size_t domain = 0;
        // What the term takes of GlossaryLimit, as GlossaryLimit::bytes counts it.
        std::size_t term() const { return source + target + domain + GlossaryLimit::lineBytes; }
    };

    explicit StoredFieldBytes(sqlite3* handle) : handle_(handle) {}
    ~StoredFieldBytes() {
        for (sqlite3_blob* blob : blobs_)
            sqlite3_blob_close(blob);
    }
    StoredFieldBytes(const StoredFieldBytes&) = delete;
    StoredFieldBytes& operator=(const StoredFieldBytes&) = delete;

    // The sizes of row `id`; absent when one of its fields is not a text or a blob (a number
    // stored by hand) or the row is gone.
    std::optional<Bytes> of(std::int64_t id) {
        std::size_t sizes[3] = {};
        for (std::size_t column = 0; column < 3; ++column) {
            const auto size = sizeOf(column, id);
            if (!size) return std::nullopt;
            sizes[column] = *size;
        }
        return Bytes{sizes[0], sizes[1], sizes[2]};
    }

private:
    std::optional<std::size_t> sizeOf(std::size_t column, std::int64_t id) {
        static constexpr const char* names[3] = {"source", "target", "domain"};
        sqlite3_blob*& blob = blobs_[column];
        const int result =
            blob ? sqlite3_blob_reopen(blob, id)
                 : sqlite3_blob_open(handle_, "main", "glossary", names[column], id, 0, &blob);
        if (result != SQLITE_OK) {
            // A failed handle is of no further use; the next row opens a new one.
            sqlite3_blob_close(blob);
            blob = nullptr;
            return std::nullopt;
        }
        return static_cast<std::size_t>(sqlite3_blob_bytes(blob));
    }

    sqlite3* handle_;
    sqlite3_blob* blobs_[3] = {};
};

// A term that alone takes more than GlossaryLimit (stored by hand, or before there was a
// limit; a field beyond maxFieldBytes always does) could never reach a prompt: it is never
// listed and takes no room, and the terms after it are read as if it were not there.
bool listable(std::size_t termBytes) {
    return termBytes <= GlossaryLimit::maxBytes;
}

int clampedPriority(std::int64_t value) {
    constexpr std::int64_t lowest = std::numeric_limits<int>::min();
    constexpr std::int64_t highest = std::numeric_limits<int>::max();
    return static_cast<int>(value < lowest ? lowest : value > highest ? highest : value);
}

} // namespace

std::filesystem::path GlossaryStore::defaultPath() {
    return Paths::applicationSupportDir() / fileName;
}

GlossaryStore::GlossaryStore(const std::string& path) : path_(path), database_(path) {
    // A file that cannot be written is read as it is, when it has the columns the reads name.
    database_.setUpForStore([this] { migrate(); },
                            "SELECT id,source,target,domain,priority FROM glossary LIMIT 1");
}

void GlossaryStore::migrate() {
    database_.exec("CREATE TABLE IF NOT EXISTS glossary("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "source TEXT NOT NULL, "
                   "target TEXT NOT NULL, "
                   "domain TEXT NOT NULL DEFAULT '', "
                   "priority INTEGER NOT NULL DEFAULT 0)");
    if (!columnExists("priority")) {
        database_.exec("ALTER TABLE glossary ADD COLUMN priority INTEGER NOT NULL DEFAULT 0");
    }
    // The order of all(), so that a read walks the leading terms and stops: without it every
    // read sorted the whole table, seconds for a glossary filled before there was a limit. A file
    // that cannot take it (a full disk, a read-only file or mount) is read as before, sorted at
    // every read, and the next open tries again: an index is no reason to lose the glossary. A
    // file open read-only is not asked (the connection has said why it cannot write).
    if (database_.isReadOnly()) return;
    try {
        database_.exec("CREATE INDEX IF NOT EXISTS idx_glossary_order ON glossary(priority, id)");
    } catch (const HistoryStoreError& error) {
        Log::app().error("Glossary: the index of its order could not be made, reads sort: "
                         "%{public}s",
                         error.message());
    }
}

bool GlossaryStore::columnExists(const std::string& name) {
    SQLiteStatement statement(database_, "PRAGMA table_info(glossary)");
    while (statement.step()) {
        if (statement.columnText(1) == name) return true;
    }
    return false;
}

std::size_t GlossaryStore::usedBytes() {
    auto statement = SQLiteStatement::cached(database_, "SELECT id FROM glossary");
    StoredFieldBytes sizes(database_.handle());
    std::size_t used = 0;
    while (used <= GlossaryLimit::maxBytes && statement.step()) {
        const auto bytes = sizes.of(statement.columnInt64(0));
        if (!bytes) {
            // Not texts (a glossary written by hand): small, and measured as read.
            auto row = SQLiteStatement::cached(
                database_, "SELECT source,target,domain FROM glossary WHERE id=?");
            row.bind(1, statement.columnInt64(0));
            if (row.step()) {
                const std::size_t term =
                    GlossaryLimit::bytes(row.columnText(0), row.columnText(1), row.columnText(2));
                if (listable(term)) used += term;
            }
            continue;
        }
        if (listable(bytes->term())) used += bytes->term();
    }
    return used;
}

std::int64_t GlossaryStore::add(const GlossaryTerm& term) {
    if (usedBytes() + GlossaryLimit::bytes(term.source, term.target, term.domain) >
        GlossaryLimit::maxBytes)
        throw HistoryStoreError::step(GlossaryLimit::fullMessage);
    return insert(term);
}

std::int64_t GlossaryStore::insert(const GlossaryTerm& term) {
    auto statement = SQLiteStatement::cached(
        database_, "INSERT INTO glossary(source,target,domain,priority) VALUES(?,?,?,?)");
    statement.bind(1, term.source).bind(2, term.target).bind(3, term.domain).bind(4, term.priority);
    statement.run();
    return sqlite3_last_insert_rowid(database_.handle());
}

void GlossaryStore::setPriority(std::int64_t id, int priority) {
    auto statement =
        SQLiteStatement::cached(database_, "UPDATE glossary SET priority=? WHERE id=?");
    statement.bind(1, priority).bind(2, id);
    statement.run();
}

void GlossaryStore::remove(std::int64_t id) {
    auto statement = SQLiteStatement::cached(database_, "DELETE FROM glossary WHERE id=?");
    statement.bind(1, id);
    statement.run();
}

std::vector<GlossaryTerm> GlossaryStore::all() {
    // Ids and priorities come from the order's index alone; a term's texts are read only once
    // its sizes are known, so a stored field of any size costs its header, never its bytes.
    auto order = SQLiteStatement::cached(
        database_, "SELECT id,priority FROM glossary ORDER BY priority DESC, id DESC");
    auto texts =
        SQLiteStatement::cached(database_, "SELECT source,target,domain FROM glossary WHERE id=?");
    StoredFieldBytes sizes(database_.handle());
    std::vector<GlossaryTerm> terms;
    std::size_t used = 0;
    while (order.step()) {
        const std::int64_t id = order.columnInt64(0);
        const auto bytes = sizes.of(id);
        // A term too large for any prompt is passed over unread; the ones after it still count.
        if (bytes && !listable(bytes->term())) continue;
        texts.reset();
        texts.bind(1, id);
        if (!texts.step()) continue;
        GlossaryTerm term{id, texts.columnText(0), texts.columnText(1), texts.columnText(2),
                          order.columnInt(1)};
        const std::size_t termBytes = GlossaryLimit::bytes(term.source, term.target, term.domain);
        if (!listable(termBytes)) continue;
        used += termBytes;
        if (used > GlossaryLimit::maxBytes) break;
        terms.push_back(std::move(term));
    }
    return terms;
}

std::vector<GlossaryPair> GlossaryStore::pairs() {
    return pairsOf(all());
}

std::vector<GlossaryPair> GlossaryStore::pairsOf(const std::vector<GlossaryTerm>& terms) {
    std::vector<GlossaryPair> out;
    out.reserve(terms.size());
    for (const auto& term : terms)
        out.push_back(term.pair());
    return out;
}

std::int64_t GlossaryStore::count() {
    auto statement = SQLiteStatement::cached(database_, "SELECT COUNT(*) FROM glossary");
    return statement.step() ? statement.columnInt64(0) : 0;
}

void GlossaryStore::clear() {
    database_.exec("DELETE FROM glossary");
}

std::string GlossaryStore::csvEscape(std::string_view value) {
    if (value.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string GlossaryStore::exportCSV() {
    std::string out = "source,target,domain,priority\n";
    for (const auto& term : all()) {
        out += csvEscape(term.source) + "," + csvEscape(term.target) + "," +
               csvEscape(term.domain) + "," + csvEscape(std::to_string(term.priority)) + "\n";
    }
    return out;
}

std::vector<std::string> GlossaryStore::parseCSVRecords(std::string_view text) {
    std::vector<std::string> records;
    forEachRecord(text, [&](std::string_view record) {
        if (!unicode::isBlank(record)) records.emplace_back(record);
        return true;
    });
    return records;
}

std::vector<std::string> GlossaryStore::parseCSVLine(std::string_view record) {
    // Without a length limit a field is never refused, nor without a count one left out.
    return std::move(*fieldsOf(record, std::string_view::npos, std::string_view::npos));
}

int GlossaryStore::importCSV(std::string_view text) {
    return importTerms(termsOfCSV(text));
}

std::vector<GlossaryTerm> GlossaryStore::termsOfCSV(std::string_view text) {
    if (text.size() > maxCSVBytes)
        throw HistoryStoreError::step("术语表 CSV 超过 64 MB，未导入任何术语");
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());
    // Bytes that are not UTF-8 mean the file is in another encoding: every term read from it
    // would be wrong, so none is.
    if (!unicode::isValidUTF8(text))
        throw HistoryStoreError::step("术语表文件不是 UTF-8 文本，未导入任何术语");

    std::vector<GlossaryTerm> terms;
    std::size_t offered = 0;
    // Only the first usable record may be a header: an exported glossary whose first term is
    // "source" itself must come back whole.
    bool headerPossible = true;
    forEachRecord(text, [&](std::string_view record) {
        if (unicode::isBlank(record)) return true;
        const auto fields = fieldsOf(record, maxFieldBytes, termFields);
        if (!fields || fields->size() < 2) return true;
        GlossaryTerm term;
        term.source = unicode::trimmedHorizontally((*fields)[0]);
        term.target = unicode::trimmedHorizontally((*fields)[1]);
        if (term.source.empty() || term.target.empty()) return true;
        const bool header = headerPossible &&
                            (unicode::lowercased(term.source) == "source" || term.source == "原文");
        headerPossible = false;
        if (header) return true;
        if (fields->size() > 2) term.domain = unicode::trimmedHorizontally((*fields)[2]);
        if (fields->size() > 3) {
            term.priority = clampedPriority(
                parseInteger(unicode::trimmedHorizontally((*fields)[3])).value_or(0));
        }
        offered += GlossaryLimit::bytes(term.source, term.target, term.domain);
        terms.push_back(std::move(term));
        // The term that crosses the limit is kept, so that adding them says the glossary is
        // full; what follows it could never be added.
        return offered <= GlossaryLimit::maxBytes;
    });
    return terms;
}

std::vector<GlossaryTerm> GlossaryStore::readCSVFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) throw HistoryStoreError::step("无法读取术语表文件：" + error.message());
    if (size > maxCSVBytes) throw HistoryStoreError::step("术语表 CSV 超过 64 MB，未导入任何术语");
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size)) ||
        in.gcount() != static_cast<std::streamsize>(size))
        throw HistoryStoreError::step("无法读取术语表文件：" + file.filename().string());
    return termsOfCSV(text);
}

int GlossaryStore::importTerms(const std::vector<GlossaryTerm>& terms) {
    std::size_t used = usedBytes();
    int added = 0;
    database_.exec("BEGIN IMMEDIATE");
    try {
        for (const auto& term : terms) {
            const std::size_t bytes = GlossaryLimit::bytes(term.source, term.target, term.domain);
            if (used + bytes > GlossaryLimit::maxBytes)
                throw HistoryStoreError::step(GlossaryLimit::fullMessage);
            insert(term);
            used += bytes;
            ++added;
        }
        database_.exec("COMMIT");
        return added;
    } catch (const HistoryStoreError& error) {
        const int kept = keepFirst(terms, added);
        throw HistoryStoreError::step("已导入 " + std::to_string(kept) + " 条后停止：" +
                                      error.message());
    } catch (...) {
        keepFirst(terms, added);
        throw;
    }
}

int GlossaryStore::keepFirst(const std::vector<GlossaryTerm>& terms, int added) {
    if (!sqlite3_get_autocommit(database_.handle())) {
        try {
            database_.exec("COMMIT");
            return added;
        } catch (const HistoryStoreError&) {
            // A commit that did not happen leaves the transaction open: end it, then add again.
            sqlite3_exec(database_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    // SQLite ended the transaction itself (a full disk, an I/O error): the terms go in again
    // one by one, as far as they will.
    int kept = 0;
    try {
        for (; kept < added; ++kept)
            insert(terms[static_cast<std::size_t>(kept)]);
    } catch (const HistoryStoreError&) {
    }
    return kept;
}

} // namespace quillora
