#include "app/UI/History/HistoryViewModel.hpp"

#include "core/Persistence/HistoryStore.hpp"

#include <functional>

namespace quillora::app {

namespace {

// Runs one change; a failure is not shown, the read that follows tells the truth.
void attempt(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::exception&) {
    }
}

} // namespace

HistoryViewModel::HistoryViewModel(HistoryStore* store, QObject* parent)
    : QObject(parent), store_(store) {
    reload();
}

bool HistoryViewModel::isSearching() const {
    return query_.find_first_not_of(" \t") != std::string::npos;
}

void HistoryViewModel::setQuery(const std::string& query) {
    query_ = query;
    reload();
}

void HistoryViewModel::setTab(Tab tab) {
    tab_ = tab;
    reload();
}

void HistoryViewModel::reload() {
    records_.clear();
    if (store_) {
        try {
            // The search text goes as typed: spaces around it are part of what is looked for.
            // It covers the whole history whichever tab is chosen.
            if (isSearching())
                records_ = store_->search(query_, listLimit);
            else if (tab_ == Tab::favorites)
                records_ = store_->favorites(listLimit);
            else
                records_ = store_->recent(listLimit);
        } catch (const std::exception&) {
            records_.clear();
        }
    }
    emit changed();
}

void HistoryViewModel::toggleFavorite(const HistoryRecord& record) {
    if (store_) attempt([&] { store_->setFavorite(record.id, !record.isFavorite); });
    reload();
}

void HistoryViewModel::remove(const HistoryRecord& record) {
    if (store_) attempt([&] { store_->remove(record.id); });
    reload();
}

void HistoryViewModel::clearNonFavorites() {
    if (store_) attempt([&] { store_->clearNonFavorites(); });
    reload();
}

} // namespace quillora::app
