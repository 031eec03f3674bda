#pragma once

#include "app/UI/Vocabulary/VocabularyViewModel.hpp"
#include "core/Persistence/VocabularyEntry.hpp"

#include <QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quillora::app {

class EmptyStateView;
class SegmentedControl;
template <class Row> class RowListModel;
using VocabularyListModel = RowListModel<VocabularyEntry>;

// The vocabulary book's content: search field, sort segments, review button, export menu, the
// word list (or its empty state) and the footer with the capture switch. It shows what it is
// given and says what the user asked for through its signals; it reads no store.
class VocabularyView final : public QWidget {
    Q_OBJECT
public:
    enum class RowButton { speak, remove };

    explicit VocabularyView(QWidget* parent = nullptr);
    ~VocabularyView() override;

    void showEntries(const std::vector<VocabularyEntry>& entries, std::int64_t dueCount,
                     const QString& footer);
    void setAutoCapture(bool on);

    // For tests and screenshots.
    QLineEdit* searchField() const { return search_; }
    SegmentedControl* sortControl() const { return sort_; }
    QPushButton* reviewButton() const { return review_; }
    QMenu* exportMenu() const { return exportMenu_; }
    QCheckBox* autoCaptureSwitch() const { return autoCapture_; }
    QLabel* footerLabel() const { return footer_; }
    QListView* list() const { return list_; }
    EmptyStateView* emptyState() const { return empty_; }
    bool showsEmptyState() const;
    // Where a row's button lies, in the list viewport's coordinates.
    QRect rowButtonRect(int row, RowButton button) const;

signals:
    void keywordEdited(const QString& keyword);
    void sortChosen(VocabularyViewModel::Sort sort);
    void reviewRequested();
    void exportRequested(VocabularyViewModel::ExportFormat format);
    void clearRequested();
    void speakRequested(const QString& word);
    void removeRequested(std::int64_t id);
    void autoCaptureToggled(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeToolbar();
    QWidget* makeFooter();

    QLineEdit* search_ = nullptr;
    SegmentedControl* sort_ = nullptr;
    QPushButton* review_ = nullptr;
    QToolButton* export_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QListView* list_ = nullptr;
    VocabularyListModel* model_ = nullptr;
    EmptyStateView* empty_ = nullptr;
    QCheckBox* autoCapture_ = nullptr;
    QLabel* footer_ = nullptr;
};

} // namespace quillora::app
