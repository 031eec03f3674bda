#include "core/Persistence/GlossaryStore.hpp"

#include "core/Base/Paths.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Persistence/SQLiteStatement.hpp"

#include <limits>
#include <optional>

namespace quillora {

namespace {

bool isLineBreak(std::string_view character) {
    return character == "\n" || character == "\r" || character == "\r\n";
}

// Spaces and tabs (Unicode horizontal white space), not line breaks.
std::string trimmedHorizontally(std::string_view text) {
    const auto points = unicode::codepoints(text);
    const auto horizontal = [](char32_t c) {
        return unicode::isWhitespaceOrNewline(c) && !unicode::isNewline(c);
    };
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && horizontal(points[begin]))
        ++begin;
    while (end > begin && horizontal(points[end - 1]))
        --end;
    return unicode::fromCodepoints(std::u32string_view(points).substr(begin, end - begin));
}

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

int clampedPriority(std::int64_t value) {
    constexpr std::int64_t lowest = std::numeric_limits<int>::min();
    constexpr std::int64_t highest = std::numeric_limits<int>::max();
    return static_cast<int>(value < lowest ? lowest : value > highest ? highest : value);
}

} // namespace

std::filesystem::path GlossaryStore::defaultPath() {
    return Paths::applicationSupportDir() / fileName;
}

GlossaryStore::GlossaryStore(const std::string& path) : database_(path) {
    database_.exec("CREATE TABLE IF NOT EXISTS glossary("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "source TEXT NOT NULL, "
                   "target TEXT NOT NULL, "
                   "domain TEXT NOT NULL DEFAULT '', "
                   "priority INTEGER NOT NULL DEFAULT 0)");
    if (!columnExists("priority")) {
        database_.exec("ALTER TABLE glossary ADD COLUMN priority INTEGER NOT NULL DEFAULT 0");
    }
}

bool GlossaryStore::columnExists(const std::string& name) {
    SQLiteStatement statement(database_, "PRAGMA table_info(glossary)");
    while (statement.step()) {
        if (statement.columnText(1) == name) return true;
    }
    return false;
}

std::int64_t GlossaryStore::add(const GlossaryTerm& term) {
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
    auto statement =
        SQLiteStatement::cached(database_, "SELECT id,source,target,domain,priority FROM glossary "
                                           "ORDER BY priority DESC, id DESC");
    std::vector<GlossaryTerm> terms;
    while (statement.step()) {
        terms.push_back({statement.columnInt64(0), statement.columnText(1), statement.columnText(2),
                         statement.columnText(3), statement.columnInt(4)});
    }
    return terms;
}

std::vector<GlossaryPair> GlossaryStore::pairs() {
    std::vector<GlossaryPair> out;
    for (const auto& term : all())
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

void GlossaryStore::appendCSVRecord(std::string record, std::vector<std::string>& records) {
    if (!unicode::isBlank(record)) records.push_back(std::move(record));
}

std::vector<std::string> GlossaryStore::parseCSVRecords(std::string_view text) {
    std::vector<std::string> records;
    std::string current;
    bool inQuotes = false;
    const auto characters = unicode::graphemes(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& c = characters[i];
        if (c == "\"") {
            current += c;
            if (inQuotes && i + 1 < characters.size() && characters[i + 1] == "\"") {
                current += characters[++i]; // an escaped quote; still inside quotes
            } else {
                inQuotes = !inQuotes;
            }
        } else if (!inQuotes && isLineBreak(c)) {
            appendCSVRecord(std::move(current), records);
            current.clear();
        } else {
            current += c;
        }
    }
    appendCSVRecord(std::move(current), records);
    return records;
}

std::vector<std::string> GlossaryStore::parseCSVLine(std::string_view record) {
    std::vector<std::string> fields;
    std::string field;
    bool inQuotes = false;
    const auto characters = unicode::graphemes(record);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& c = characters[i];
        if (c == "\"") {
            if (inQuotes && i + 1 < characters.size() && characters[i + 1] == "\"") {
                field += '"';
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (c == "," && !inQuotes) {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

int GlossaryStore::importCSV(std::string_view text) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());

    std::vector<GlossaryTerm> terms;
    // Only the first usable record may be a header: an exported glossary whose first term is
    // "source" itself must come back whole.
    bool headerPossible = true;
    for (const auto& record : parseCSVRecords(text)) {
        const auto fields = parseCSVLine(record);
        if (fields.size() < 2) continue;
        GlossaryTerm term;
        term.source = trimmedHorizontally(fields[0]);
        term.target = trimmedHorizontally(fields[1]);
        if (term.source.empty() || term.target.empty()) continue;
        const bool header = headerPossible &&
                            (unicode::lowercased(term.source) == "source" || term.source == "原文");
        headerPossible = false;
        if (header) continue;
        if (fields.size() > 2) term.domain = trimmedHorizontally(fields[2]);
        if (fields.size() > 3) {
            term.priority =
                clampedPriority(parseInteger(trimmedHorizontally(fields[3])).value_or(0));
        }
        terms.push_back(std::move(term));
    }
    database_.transaction([&] {
        for (const auto& term : terms)
            add(term);
    });
    return static_cast<int>(terms.size());
}

} // namespace quillora
