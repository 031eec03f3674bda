#pragma once

#include "core/Persistence/HistoryRecord.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillora {
class HistoryStore;
}

namespace quillora::app {

// What the history window lists: the newest records, the favourites, or (whichever tab is
// chosen) the records whose source or translation contains the search text, at most
// `listLimit`. A list that could not be read is empty and says why (readProblem). A change
// (star, delete, clear) waits for no other program's write lock on the file: while one holds
// it the change is refused at once; a refused or failed change says so (changeProblem) until
// the next change is asked for, and the list is read again either way, so it shows what is
// stored. Interface thread only.
class HistoryViewModel final : public QObject {
    Q_OBJECT
public:
    enum class Tab { all, favorites };
    static constexpr int listLimit = 200;

    // Borrows `store` (null when the history could not be opened) and reads the list once.
    explicit HistoryViewModel(HistoryStore* store, QObject* parent = nullptr);

    const std::vector<HistoryRecord>& records() const { return records_; }
    const std::string& query() const { return query_; }
    Tab tab() const { return tab_; }
    // Whether the list shows a search (the search text is more than spaces and tabs).
    bool isSearching() const;
    // Why the last read failed (the store's error), or nothing when it was read.
    const std::optional<std::string>& readProblem() const { return readProblem_; }
    // The sentence saying that the last change asked for was not made; empty when it was.
    const std::string& changeProblem() const { return changeProblem_; }

    void setQuery(const std::string& query);
    void setTab(Tab tab);
    void reload();
    void toggleFavorite(const HistoryRecord& record);
    void remove(const HistoryRecord& record);
    void clearNonFavorites();

signals:
    void changed();

private:
    // Runs `change` on the store unless another connection holds the file's write lock, then
    // reads the list again. `what` names the change in the sentence of a refusal.
    void change(const char* what, const std::function<void(HistoryStore&)>& change);

    HistoryStore* store_;
    std::vector<HistoryRecord> records_;
    std::optional<std::string> readProblem_;
    std::string changeProblem_;
    std::string query_;
    Tab tab_ = Tab::all;
};

} // namespace quillora::app
