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
// operation on a store throws HistoryStoreError, and so do the static ones that read CSV text
// into terms; the CSV splitters never fail. The glossary holds no more than GlossaryLimit.
// Used from one thread at a time.
class GlossaryStore final {
public:
    static constexpr const char* fileName = "glossary.sqlite";
    // Where the program keeps the file: the application-support folder (created by the
    // caller before opening).
    static std::filesystem::path defaultPath();

    // Opens (creating) the file, creates the table and the index of the listing order, and
    // adds the priority column to a glossary made before priorities existed. A file that cannot
    // take the index (full, or read-only) opens without it: reads sort, one log line says why,
    // and the next open tries again. A file that cannot be written at all (a full disk, a
    // read-only folder or mount) opens read-only when it has the priority column: it lists as
    // before, and a write throws step (SQLiteDatabase::readOnlyMessage) until the file can be
    // written again, when it is stored as usual; every connection of the program to the file
    // follows. Another program's lock at the opening leaves the set-up to the next use.
    explicit GlossaryStore(const std::string& path);
    // The store could only open its file for reading, and cannot write now.
    bool isReadOnly() const noexcept { return database_.isReadOnly(); }

    // The file the store was opened on, as given: another connection opens the same glossary.
    const std::string& path() const { return path_; }

    // Adds the term (its id is ignored; duplicates are allowed) and returns the new row id. A
    // term that would take the glossary beyond GlossaryLimit throws step(fullMessage) and is
    // not added.
    std::int64_t add(const GlossaryTerm& term);
    void setPriority(std::int64_t id, int priority);
    void remove(std::int64_t id);
    // Highest priority first, then newest first: the order in which pairs reach the prompts.
    // Only the leading terms within GlossaryLimit: a glossary that grew beyond it before there
    // was a limit is read no further than a prompt could carry, along an index that serves the
    // order. A term larger than GlossaryLimit on its own (a field longer than maxFieldBytes among
    // them; stored by hand, or before there was a limit) is passed over without its texts being
    // read, and the terms after it are read as if it were not there.
    std::vector<GlossaryTerm> all();
    std::vector<GlossaryPair> pairs();
    // The pairs of terms as all() lists them, in their order.
    static std::vector<GlossaryPair> pairsOf(const std::vector<GlossaryTerm>& terms);
    std::int64_t count();
    void clear();

    // "source,target,domain,priority", then one line per term in the order of all(); a value
    // holding a comma, a quote or a line break is quoted with its quotes doubled. Ends with a
    // line feed.
    std::string exportCSV();
    // The largest CSV text imported (64 MiB) and the longest field of a term (1 MiB).
    static constexpr std::size_t maxCSVBytes = 64u * 1024 * 1024;
    static constexpr std::size_t maxFieldBytes = 1024u * 1024;

    // Adds the terms of CSV text (termsOfCSV) with importTerms and returns how many were added.
    int importCSV(std::string_view text);
    // The terms a CSV text holds, in order. A record gives its first four fields (source,
    // target, domain, priority); the rest of it is ignored, however wide. Records with fewer
    // than two fields, an empty source or target, or one of those four fields longer than
    // maxFieldBytes are skipped; the first record with both is skipped when it is a header row
    // ("source" in any case, or "原文"); an unreadable priority counts as 0 and one beyond the
    // 32-bit range as the nearest end of it. Fields are trimmed of spaces and tabs (a space
    // carrying a combining mark stays). A UTF-8 byte-order mark at the start is ignored. The
    // reading stops at the first term beyond GlossaryLimit (no glossary could take more), so
    // the list stays small whatever the text. Text that is not UTF-8, or longer than
    // maxCSVBytes, throws step(message). Touches no store: safe on any thread.
    static std::vector<GlossaryTerm> termsOfCSV(std::string_view text);
    // termsOfCSV of a file's content. A file beyond maxCSVBytes is refused before it is read;
    // one that cannot be read, or is not UTF-8, throws step(message). Safe on any thread.
    static std::vector<GlossaryTerm> readCSVFile(const std::filesystem::path& file);
    // Adds `terms` in order and returns how many were added. The first one that fails (one
    // beyond GlossaryLimit among them) stops the import: it throws step("已导入 N 条后停止：" and
    // why), and the N terms before it stay. The adds share transactions for speed.
    int importTerms(const std::vector<GlossaryTerm>& terms);

    // Splits CSV text into records at line breaks (LF, CR or CR LF) outside double quotes.
    // Quotes stay in the records; blank records are dropped. Separators are found among the
    // bytes, so a combining mark after a comma or quote belongs to the next field's text.
    static std::vector<std::string> parseCSVRecords(std::string_view text);
    // Splits one record into fields at commas outside double quotes, removing the quoting
    // (a doubled quote inside quotes is one quote). Every field, so always at least one; the
    // import reads records without it, building only the four fields a term has.
    static std::vector<std::string> parseCSVLine(std::string_view record);

private:
    // Creates the table and the index, and adds the priority column where it is missing.
    void migrate();
    bool columnExists(const std::string& name);
    // The glossary's share of GlossaryLimit now, counted no further than past the limit. The
    // terms all() passes over take none of it.
    std::size_t usedBytes();
    std::int64_t insert(const GlossaryTerm& term);
    // Keeps the first `added` of `terms`, added by an import that then failed: commits them,
    // or adds them again where SQLite has rolled the transaction back itself. Returns how many
    // are stored.
    int keepFirst(const std::vector<GlossaryTerm>& terms, int added);
    static std::string csvEscape(std::string_view value);

    std::string path_;
    SQLiteDatabase database_;
};

} // namespace quillora
