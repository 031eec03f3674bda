#pragma once

#include "core/Dictionaries/OfflineDictionaryParsers.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The offline dictionaries in one SQLite file ("dictionaries.sqlite"): CC-CEDICT rows keyed by
// either headword and CMUdict pronunciations keyed by the lower-case word. The file is built
// once from the full text of both word lists and marked with the schema version; a missing or
// different mark means "not built", and the next build replaces all content.
//
// No lock: used from one thread at a time (the build runs before the store is handed out).
// Every failure is a HistoryStoreError.
class OfflineDictionaryStore final {
public:
    static constexpr int schemaVersion = 2;
    static constexpr std::string_view fileName = "dictionaries.sqlite";

    // Opens (creating) the file and its schema. Throws open, or step from the schema script.
    explicit OfflineDictionaryStore(const std::string& path);

    // True only when a finished build of this schema version marked the file; any failure
    // reads as false.
    bool isBuilt();

    // Replaces all content with the usable lines of both texts, inside one transaction, and
    // marks the file last. Lines that do not parse are skipped, as are rows a constraint
    // refuses (a repeated pronunciation keeps the first one); any other failure throws and
    // leaves the file as it was before the call.
    void build(std::string_view cedictText, std::string_view cmudictText);

    // Up to `limit` entries whose simplified or traditional headword equals `term` exactly
    // (untrimmed), in source order. A limit of 0 or less gives none.
    std::vector<CEDICTEntry> chineseEntries(std::string_view term, int limit);

    // The IPA of the word (matched in lower case, untrimmed), or absent.
    std::optional<std::string> ipa(std::string_view word);

    // The card text of the entries: per entry its pinyin with tone marks (plus "（繁：…）" when
    // the traditional form differs) and its first ten senses numbered ① to ⑩, one a line;
    // entries separated by an empty line. Absent for no entries.
    static std::optional<std::string> renderChinese(const std::vector<CEDICTEntry>& entries);

    // The connection, for tests and diagnostics.
    SQLiteDatabase& database() { return database_; }

private:
    void migrate();

    SQLiteDatabase database_;
};

} // namespace quillora
