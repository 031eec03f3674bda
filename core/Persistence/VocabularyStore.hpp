#pragma once

#include "core/Base/Clock.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"
#include "core/Persistence/SRSScheduler.hpp"
#include "core/Persistence/VocabularyEntry.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

class SQLiteStatement;

// The vocabulary book in "vocabulary.sqlite": every looked-up word captured once, counted on
// each further look-up, scheduled for review in six Leitner boxes and exportable as CSV or
// as a flash-card TSV. Every operation throws HistoryStoreError; a read that fails part-way
// throws rather than returning fewer rows. Used from one thread at a time.
class VocabularyStore final {
public:
    static constexpr const char* fileName = "vocabulary.sqlite";
    // Where the program keeps the file: the application-support folder (created by the
    // caller before opening).
    static std::filesystem::path defaultPath();

    // Opens (creating) the file and brings its schema up to date. `clock` gives the time of
    // each look-up. A file that cannot be written (a full disk, a read-only file, folder or
    // mount) opens read-only when its schema is current: it lists as before, and a write throws
    // step (SQLiteDatabase::readOnlyMessage) until the file can be written again, when it is
    // stored as usual. Another program's lock at the opening leaves the set-up to the next use.
    explicit VocabularyStore(const std::string& path, Clock& clock = Clock::system());
    // The store could only open its file for reading, and cannot write now.
    bool isReadOnly() const noexcept { return database_.isReadOnly(); }

    // Captures the normalised word (count 1, due for review at once) or, when it is already in
    // the book, adds one to its count and takes the new preview and look-up time; its target
    // language, first look-up and review state stay. A text that is not a vocabulary word is
    // ignored without an error.
    void recordLookup(const std::string& word, const std::string& preview,
                      const std::string& targetLanguage);

    // A normalised text of 1 to 64 characters with at most three space-separated words.
    static bool isVocabularyWord(std::string_view text);
    // Trims white space and line breaks from both ends, then lower-cases.
    static std::string normalize(std::string_view text);

    // The whole book, by latest look-up or by look-up count (then latest look-up). A negative
    // limit means no limit.
    std::vector<VocabularyEntry> entries(bool orderByCount, int limit);
    // Words or previews containing `keyword` as typed ("%" and "_" are plain characters;
    // ASCII letters match either case). By latest look-up. A negative limit means no limit.
    std::vector<VocabularyEntry> search(const std::string& keyword, int limit);
    // Words due at `now`, the most overdue first, then by latest look-up.
    std::vector<VocabularyEntry> dueEntries(std::chrono::system_clock::time_point now, int limit);
    std::int64_t dueCount(std::chrono::system_clock::time_point now);

    // Records one review answer and returns the word's new box and due time. A missing id
    // throws step("生词不存在（id=<id>）") and changes nothing.
    SRSScheduler::Result applyReview(std::int64_t id, SRSGrade grade,
                                     std::chrono::system_clock::time_point now);

    std::int64_t count();
    void remove(std::int64_t id);
    void clearAll();

    // "word,lookup_count,preview", then one line per entry with word and preview always in
    // double quotes; no line feed after the last line.
    static std::string csv(const std::vector<VocabularyEntry>& entries);
    // word TAB preview per line; in both fields tabs become spaces and line breaks (LF, CR,
    // CR LF) "<br>", so every entry is exactly one line. No header, no final line feed.
    static std::string ankiTSV(const std::vector<VocabularyEntry>& entries);

private:
    void migrate();
    std::vector<VocabularyEntry> rows(SQLiteStatement& statement);

    SQLiteDatabase database_;
    Clock& clock_;
};

} // namespace quillora
