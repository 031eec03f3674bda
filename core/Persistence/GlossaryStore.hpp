#pragma once

#include "core/LLM/PromptContext.hpp"
#include "core/Persistence/GlossaryTerm.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The user's glossary in "glossary.sqlite", and its exchange with spreadsheets as CSV. The
// store notifies nobody: whoever changes it reloads pairs() into the prompt context. Every
// operation on a store throws HistoryStoreError; the static ones never fail. Used from one
// thread at a time.
class GlossaryStore final {
public:
    static constexpr const char* fileName = "glossary.sqlite";
    // Where the program keeps the file: the application-support folder (created by the
    // caller before opening).
    static std::filesystem::path defaultPath();

    // Opens (creating) the file, creates the table and adds the priority column to a
    // glossary made before priorities existed.
    explicit GlossaryStore(const std::string& path);

    // Adds the term (its id is ignored; duplicates are allowed) and returns the new row id.
    std::int64_t add(const GlossaryTerm& term);
    void setPriority(std::int64_t id, int priority);
    void remove(std::int64_t id);
    // Highest priority first, then newest first: the order in which pairs reach the prompts.
    std::vector<GlossaryTerm> all();
    std::vector<GlossaryPair> pairs();
    std::int64_t count();
    void clear();

    // "source,target,domain,priority", then one line per term in the order of all(); a value
    // holding a comma, a quote or a line break is quoted with its quotes doubled. Ends with a
    // line feed.
    std::string exportCSV();
    // The largest CSV text imported (64 MiB) and the longest field of a term (1 MiB).
    static constexpr std::size_t maxCSVBytes = 64u * 1024 * 1024;
    static constexpr std::size_t maxFieldBytes = 1024u * 1024;
    // The most fields parseCSVLine hands out; the import reads only the first four.
    static constexpr std::size_t maxFieldsPerRecord = 256;

    // Adds the terms of CSV text and returns how many were added. A record gives its first four
    // fields (source, target, domain, priority); the rest of it is ignored, however wide. Records
    // with fewer than two fields, an empty source or target, or one of those four fields longer
    // than maxFieldBytes are skipped and not counted; the first record with both is skipped when
    // it is a header row ("source" in any case, or "原文"); an unreadable priority counts as 0
    // and one beyond the 32-bit range as the nearest end of it. Fields are trimmed of spaces and
    // tabs (a space carrying a combining mark stays). A UTF-8 byte-order mark at the start is
    // ignored. All terms are added in one transaction: a failure adds none. Text longer than
    // maxCSVBytes throws step(message) and adds nothing. Memory stays within a small multiple of
    // the text.
    int importCSV(std::string_view text);
    // importCSV of a file's content; a file beyond maxCSVBytes is refused before it is read,
    // and one that cannot be read throws step(message).
    int importCSVFile(const std::filesystem::path& file);

    // Splits CSV text into records at line breaks (LF, CR or CR LF) outside double quotes.
    // Quotes stay in the records; blank records are dropped. Separators are found among the
    // bytes, so a combining mark after a comma or quote belongs to the next field's text.
    static std::vector<std::string> parseCSVRecords(std::string_view text);
    // Splits one record into fields at commas outside double quotes, removing the quoting
    // (a doubled quote inside quotes is one quote). Always at least one field; of a wider
    // record, the first maxFieldsPerRecord fields (the others are not split off at all).
    static std::vector<std::string> parseCSVLine(std::string_view record);

private:
    bool columnExists(const std::string& name);
    static std::string csvEscape(std::string_view value);

    SQLiteDatabase database_;
};

} // namespace quillora
