#pragma once

#include "app/UI/Vocabulary/ReviewSessionView.hpp"
#include "app/UI/Vocabulary/VocabularyViewModel.hpp"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace quillora {
class AppSettings;
class Clock;
class VocabularyStore;
} // namespace quillora

namespace quillora::app {

class ReviewSession;
class VocabularyView;

// The vocabulary book's window ("翎澜 · 生词本"): made on the first show() and then only hidden
// and shown again, with its search, sort and switch as the user left them. It connects the view
// to the book's view model, speech to the process's speech service, the capture switch to the
// settings, exports to a save dialog, "清空生词本" to the book at once, and the review button to
// a fresh review sheet whose end reloads the list and the due count. Everything is borrowed
// for the controller's lifetime. Interface thread only.
class VocabularyWindowController final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        VocabularyStore* store = nullptr; // null: the book could not be opened
        AppSettings* settings = nullptr;
        Clock* clock = nullptr; // null: the system clock
    };

    explicit VocabularyWindowController(Dependencies dependencies, QObject* parent = nullptr);
    ~VocabularyWindowController() override;

    void show();

    // Absent before the first show().
    QWidget* window() const { return window_.get(); }
    VocabularyView* view() const { return view_; }
    VocabularyViewModel* viewModel() const { return viewModel_.get(); }
    // The open review sheet, if any.
    ReviewSessionView* review() const { return review_; }
    // The open export dialog, if any.
    QFileDialog* exportDialog() const { return exportDialog_; }

private:
    std::unique_ptr<QWidget> build();
    void refresh();
    void openReview();
    void chooseExportFile(VocabularyViewModel::ExportFormat format);
    void writeExport(VocabularyViewModel::ExportFormat format, const QString& path);

    Dependencies deps_;
    std::unique_ptr<QWidget> window_;
    VocabularyView* view_ = nullptr;
    std::unique_ptr<VocabularyViewModel> viewModel_;
    QPointer<ReviewSessionView> review_;
    std::unique_ptr<ReviewSession> session_;
    QPointer<QFileDialog> exportDialog_;
};

} // namespace quillora::app
