#pragma once

#include "core/Persistence/VocabularyEntry.hpp"

#include <QObject>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {
class Clock;
class VocabularyStore;
} // namespace quillora

namespace quillora::app {

// What the vocabulary window lists: the book newest first or most looked-up first, or the
// words and previews matching a search, at most `listLimit` rows; and how many words are due
// for review. Exports cover the whole book or the whole search result, never only the rows on
// screen. Store errors are not the user's business here: a failed read lists nothing, a
// failed change is followed by a fresh read. Interface thread only.
class VocabularyViewModel final : public QObject {
    Q_OBJECT
public:
    enum class Sort { recent, count };
    static constexpr std::array<Sort, 2> allSorts = {Sort::recent, Sort::count};
    // "最近查询", "查询次数".
    static const char* label(Sort sort);

    enum class ExportFormat { csv, anki };

    static constexpr int listLimit = 500;

    // Borrows `store` (null when the book could not be opened: an empty window) and `clock`
    // (the time due words are counted at) for its lifetime. Reads the list once.
    VocabularyViewModel(VocabularyStore* store, Clock& clock, QObject* parent = nullptr);

    const std::vector<VocabularyEntry>& entries() const { return entries_; }
    const std::string& keyword() const { return keyword_; }
    Sort sort() const { return sort_; }
    std::int64_t dueCount() const { return dueCount_; }
    VocabularyStore* store() const { return store_; }

    // Each change reads the list again.
    void setKeyword(const std::string& keyword);
    void setSort(Sort sort);
    void reload();
    void remove(std::int64_t id);
    void clearAll();

    // "共 12 词 · 数据仅存本机"; when the list stops at `listLimit`, how much more there is.
    std::string footerText() const;

    // The text of an export of everything the current search (or, without one, the book in
    // the chosen order) finds, however long. Unlike the list, an export does not hide a failed
    // read behind an empty file: the store's error comes through.
    std::string exportText(ExportFormat format) const;
    // "生词本.csv", "生词本-anki.txt".
    static const char* suggestedFileName(ExportFormat format);

signals:
    void changed();

private:
    // The search text with spaces and tabs trimmed; empty means "the whole book".
    std::string trimmedKeyword() const;
    // Throws the store's error.
    std::vector<VocabularyEntry> query(int limit) const;

    VocabularyStore* store_;
    Clock& clock_;
    std::vector<VocabularyEntry> entries_;
    std::string keyword_;
    Sort sort_ = Sort::recent;
    std::int64_t dueCount_ = 0;
    // The book's size, read only when the list of the whole book stops at the limit.
    std::int64_t bookSize_ = 0;
};

} // namespace quillora::app
