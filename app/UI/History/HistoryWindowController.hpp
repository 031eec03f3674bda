#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

class QWidget;

namespace quillora {
class HistoryStore;
}

namespace quillora::app {

class ClipboardWriter;
class HistoryView;
class HistoryViewModel;

// The history and favourites window ("翎澜 · 历史 / 收藏"): made on the first show() and then
// only hidden and shown again; it is not re-read on showing, only by the user's search, tab
// and row actions. Copies go through the program's clipboard writer; "清空非收藏…" acts at once.
// Everything is borrowed for the controller's lifetime. Interface thread only.
class HistoryWindowController final : public QObject {
    Q_OBJECT
public:
    // `store` may be null (the history could not be opened): an empty window.
    HistoryWindowController(HistoryStore* store, const ClipboardWriter& clipboard,
                            QObject* parent = nullptr);
    ~HistoryWindowController() override;

    void show();

    // Absent before the first show().
    QWidget* window() const { return window_.get(); }
    HistoryView* view() const { return view_; }
    HistoryViewModel* viewModel() const { return viewModel_.get(); }

private:
    std::unique_ptr<QWidget> build();
    void refresh();
    // The listed record with that id, if it is still listed.
    template <class F> void withRecord(std::int64_t id, F action);

    HistoryStore* store_;
    const ClipboardWriter& clipboard_;
    std::unique_ptr<QWidget> window_;
    HistoryView* view_ = nullptr;
    std::unique_ptr<HistoryViewModel> viewModel_;
};

} // namespace quillora::app
