#include "app/UI/History/HistoryViewModel.hpp"

#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/Persistence/HistoryStore.hpp"

namespace quillora::app {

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
    readProblem_.reset();
    if (store_) {
        try {
            // Without waiting: a read meets another program's lock only while the history's
            // set-up is still to be finished, and is tried again at the next read.
            const bool read = store_->unlessLocked([&] {
                // The search text goes as typed: spaces around it are part of what is looked
                // for. It covers the whole history whichever tab is chosen.
                if (isSearching())
                    records_ = store_->search(query_, listLimit);
                else if (tab_ == Tab::favorites)
                    records_ = store_->favorites(listLimit);
                else
                    records_ = store_->recent(listLimit);
            });
            if (!read) readProblem_ = "历史记录正被其他程序写入，请稍后再试";
        } catch (const std::exception& error) {
            records_.clear();
            readProblem_ = FriendlyErrors::message(error);
            Log::ui().error("读取历史记录失败：%{public}s", *readProblem_);
        }
    }
    emit changed();
}

void HistoryViewModel::change(const char* what, const std::function<void(HistoryStore&)>& change) {
    changeProblem_.clear();
    if (store_) {
        try {
            // Another program's lock may last seconds: the interface thread does not wait for
            // it, the user tries again.
            if (!store_->unlessLocked([&] { change(*store_); }))
                changeProblem_ =
                    std::string("历史记录正被其他程序写入，未能") + what + "，请稍后再试";
        } catch (const std::exception& error) {
            changeProblem_ = std::string("未能") + what + "：" + FriendlyErrors::message(error);
            Log::ui().error("历史记录%{public}s失败：%{public}s", what,
                            FriendlyErrors::message(error));
        }
    }
    reload();
}

void HistoryViewModel::toggleFavorite(const HistoryRecord& record) {
    change(record.isFavorite ? "取消收藏" : "收藏",
           [&](HistoryStore& store) { store.setFavorite(record.id, !record.isFavorite); });
}

void HistoryViewModel::remove(const HistoryRecord& record) {
    change("删除", [&](HistoryStore& store) { store.remove(record.id); });
}

void HistoryViewModel::clearNonFavorites() {
    change("清空非收藏", [](HistoryStore& store) { store.clearNonFavorites(); });
}

} // namespace quillora::app
