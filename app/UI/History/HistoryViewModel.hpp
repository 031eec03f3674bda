#pragma once

#include "core/Persistence/HistoryRecord.hpp"

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

namespace quillora {
class HistoryStore;
}

namespace quillora::app {

// What the history window lists: the newest records, the favourites, or (whichever tab is
// chosen) the records whose source or translation contains the search text, at most
// `listLimit`. Store errors show as an empty list; after a failed change the list is read
// again. Interface thread only.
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

    void setQuery(const std::string& query);
    void setTab(Tab tab);
    void reload();
    void toggleFavorite(const HistoryRecord& record);
    void remove(const HistoryRecord& record);
    void clearNonFavorites();

signals:
    void changed();

private:
    HistoryStore* store_;
    std::vector<HistoryRecord> records_;
    std::string query_;
    Tab tab_ = Tab::all;
};

} // namespace quillora::app
