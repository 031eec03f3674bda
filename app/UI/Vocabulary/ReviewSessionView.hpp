#pragma once

#include "core/Persistence/SRSGrade.hpp"

#include <QDialog>

class QLabel;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;
class QToolButton;

namespace quillora::app {

class EmptyStateView;
class ReviewSession;

// The review sheet over the vocabulary window: the header with its progress, then one card
// (the word, three speech buttons, "显示释义（空格）" or the preview with the grades 1, 2, 3),
// the empty state or the finished state. The keys work only while their button shows, so
// Space never grades and 1-3 never reveal. It shows the session it is given and turns the
// user's presses into the session's calls and its own speech signals.
class ReviewSessionView final : public QDialog {
    Q_OBJECT
public:
    enum class Speech { normal, slow, threeTimes };

    // Borrows `session` for its lifetime.
    explicit ReviewSessionView(ReviewSession& session, QWidget* parent = nullptr);

    // For tests and screenshots.
    QLabel* progressLabel() const { return progress_; }
    QLabel* wordLabel() const { return word_; }
    QLabel* previewLabel() const { return preview_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* gradeButton(SRSGrade grade) const;
    QWidget* currentBody() const;
    QWidget* cardBody() const { return card_; }
    QWidget* emptyBody() const;
    EmptyStateView* emptyState() const { return empty_; }
    QWidget* finishedBody() const { return finished_; }
    QLabel* finishedCount() const { return finishedCount_; }

    // "（暂无释义摘要——查词后会自动补全）"
    static const char* noPreviewText;

signals:
    void speechRequested(const QString& word, ReviewSessionView::Speech speech);

private:
    QWidget* makeHeader();
    QWidget* makeCard();
    QWidget* makeFinished();
    void refresh();

    ReviewSession& session_;
    QLabel* progress_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* card_ = nullptr;
    EmptyStateView* empty_ = nullptr;
    QWidget* finished_ = nullptr;
    QLabel* finishedCount_ = nullptr;
    QPushButton* done_ = nullptr;
    QLabel* word_ = nullptr;
    QWidget* revealArea_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QWidget* answerArea_ = nullptr;
    QScrollArea* previewScroll_ = nullptr;
    QLabel* preview_ = nullptr;
    QPushButton* grades_[3] = {nullptr, nullptr, nullptr};
    QShortcut* revealKey_ = nullptr;
    QShortcut* gradeKeys_[3] = {nullptr, nullptr, nullptr};
};

} // namespace quillora::app
