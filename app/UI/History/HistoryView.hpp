#pragma once

#include "app/UI/History/HistoryViewModel.hpp"
#include "core/Persistence/HistoryRecord.hpp"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace quillora::app {

class EmptyStateView;
class SegmentedControl;
template <class Row> class RowListModel;
using HistoryListModel = RowListModel<HistoryRecord>;

// The history window's content: the tab segments, the search field, the menu with
// "清空非收藏…", and the records (or the tab's empty state). Each row shows source, translation,
// engine and time, with a star to mark it; its context menu copies, marks or deletes. Under the
// toolbar, a line says when a change was not made. It shows what it is given and reports the
// user's requests through its signals.
class HistoryView final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);
    ~HistoryView() override;

    // With `unreadBecause`, the records could not be read: instead of the tab's empty state the
    // body says so, and why.
    void showRecords(const std::vector<HistoryRecord>& records, HistoryViewModel::Tab tab,
                     const std::optional<QString>& unreadBecause = std::nullopt);
    // The sentence saying that a change was not made; an empty one hides the line.
    void setChangeProblem(const QString& sentence);

    // "MM-dd HH:mm" in the local time zone.
    static QString timeText(std::chrono::system_clock::time_point time);

    // For tests and screenshots.
    SegmentedControl* tabs() const { return tabs_; }
    QLineEdit* searchField() const { return search_; }
    QToolButton* moreButton() const { return more_; }
    QMenu* moreMenu() const { return moreMenu_; }
    QListView* list() const { return list_; }
    EmptyStateView* emptyState() const { return empty_; }
    QLabel* changeProblem() const { return changeProblem_; }
    bool showsEmptyState() const;
    // The star of a row, in the list viewport's coordinates.
    QRect starRect(int row) const;
    // The context menu of a row (the caller owns it).
    QMenu* makeRowMenu(int row);

signals:
    void tabChosen(HistoryViewModel::Tab tab);
    void queryEdited(const QString& query);
    void clearNonFavoritesRequested();
    void copyRequested(std::int64_t id);
    void favoriteToggleRequested(std::int64_t id);
    void removeRequested(std::int64_t id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeToolbar();

    SegmentedControl* tabs_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* more_ = nullptr;
    QMenu* moreMenu_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QListView* list_ = nullptr;
    HistoryListModel* model_ = nullptr;
    EmptyStateView* empty_ = nullptr;
    QLabel* changeProblem_ = nullptr;
};

} // namespace quillora::app
