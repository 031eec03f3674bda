/*
 * Keeps a snapshot of the book in memory and rereads it along one path: a setter stores its input,
 * reload() runs query() and the counts, and changed() tells listeners to fetch again. Store errors
 * end inside reload(), remove() and clearAll(), while exportText() goes straight to query() and
 * lets them out. A null store is answered with an empty list.
 */
#include "app/UI/Vocabulary/VocabularyViewModel.hpp"

#include "core/Base/Clock.hpp"
#include "core/Persistence/VocabularyStore.hpp"

namespace quillora::app {

const char* VocabularyViewModel::label(Sort sort) {
    return sort == Sort::count ? "查询次数" : "最近查询";
}

const char* VocabularyViewModel::suggestedFileName(ExportFormat format) {
    return format == ExportFormat::anki ? "生词本-anki.txt" : "生词本.csv";
}

VocabularyViewModel::VocabularyViewModel(VocabularyStore* store, Clock& clock, QObject* parent)
    : QObject(parent), store_(store), clock_(clock) {
    reload();
}

void VocabularyViewModel::setKeyword(const std::string& keyword) {
    keyword_ = keyword;
    reload();
}

void VocabularyViewModel::setSort(Sort sort) {
    sort_ = sort;
    reload();
}

std::string VocabularyViewModel::trimmedKeyword() const {
    const auto first = keyword_.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = keyword_.find_last_not_of(" \t");
    // For "  ab " first is 2 and last is 3, so two characters are copied from index 2.
    return keyword_.substr(first, last - first + 1);
}

std::vector<VocabularyEntry> VocabularyViewModel::query(int limit) const {
    if (!store_) return {};
    const std::string keyword = trimmedKeyword();
    if (!keyword.empty()) return store_->search(keyword, limit);
    // The chosen order applies only here; a search comes back in the order search() gives.
    return store_->entries(sort_ == Sort::count, limit);
}

void VocabularyViewModel::reload() {
    try {
        entries_ = query(listLimit);
    } catch (const std::exception&) {
        entries_.clear();
    }
    // Starts as the row count, which stays the answer if count() throws. A book of 812 words lists
    // 500 rows and then gets 812 from the store.
    bookSize_ = static_cast<std::int64_t>(entries_.size());
    if (store_ && entries_.size() >= static_cast<std::size_t>(listLimit) &&
        trimmedKeyword().empty()) {
        try {
            bookSize_ = store_->count();
        } catch (const std::exception&) {
        }
    }
    dueCount_ = 0;
    if (store_) {
        try {
            dueCount_ = store_->dueCount(clock_.now());
        } catch (const std::exception&) {
            dueCount_ = 0;
        }
    }
    // Comes last, so that a listener reads rows and counts of the same reload.
    emit changed();
}

void VocabularyViewModel::remove(std::int64_t id) {
    if (store_) {
        try {
            store_->remove(id);
        } catch (const std::exception&) {
            // The read below shows what the book holds now.
        }
    }
    reload();
}

void VocabularyViewModel::clearAll() {
    if (store_) {
        try {
            store_->clearAll();
        } catch (const std::exception&) {
        }
    }
    reload();
}

std::string VocabularyViewModel::footerText() const {
    const std::string listed = std::to_string(entries_.size());
    const bool truncated = entries_.size() >= static_cast<std::size_t>(listLimit);
    if (truncated && !trimmedKeyword().empty())
        return "列出前 " + listed + " 个匹配 · 数据仅存本机";
    // Equal sizes, as with a book of exactly 500 words or a failed count(), fall through to the
    // plain total.
    if (truncated && bookSize_ > static_cast<std::int64_t>(entries_.size()))
        return "共 " + std::to_string(bookSize_) + " 词 · 列出前 " + listed + " 词 · 数据仅存本机";
    return "共 " + listed + " 词 · 数据仅存本机";
}

std::string VocabularyViewModel::exportText(ExportFormat format) const {
    // Reads the store afresh instead of reusing entries_, which stops at 500 rows.
    const std::vector<VocabularyEntry> all = query(-1);
    return format == ExportFormat::anki ? VocabularyStore::ankiTSV(all) : VocabularyStore::csv(all);
}

} // namespace quillora::app
