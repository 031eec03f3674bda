/*
 * Wires the window to the data behind it. build() creates the view and the view model, then routes
 * edits from the view into the model, whose changed() comes back through refresh() to redraw the
 * list. Review sheets and export dialogs open without blocking and report through signals; both
 * delete themselves on close, which turns the QPointers to them null. The view model has to exist
 * before either runs, since a finished review reloads it and an export takes its text from it.
 */
#include "app/UI/Vocabulary/VocabularyWindowController.hpp"

#include "app/Platform/SpeechService.hpp"
#include "app/UI/Components/MessageIcon.hpp"
#include "app/UI/Vocabulary/ReviewSession.hpp"
#include "app/UI/Vocabulary/ReviewSessionView.hpp"
#include "app/UI/Vocabulary/VocabularyView.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"
#include "core/Base/Clock.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

constexpr double followAlongGapSeconds = 1.4;

// QSaveFile reports most failures (a folder of that name, a read-only place, a full disk) as
// the same write error, so one sentence names the likely causes.
const QString fileFailureText =
    QStringLiteral("无法写入该文件（可能没有权限、磁盘已满，或同名的是一个文件夹）。");

} // namespace

VocabularyWindowController::VocabularyWindowController(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(dependencies) {
    // From here on deps_.clock is non-null, which build() and openReview() rely on when they
    // dereference it.
    if (!deps_.clock) deps_.clock = &Clock::system();
}

// Defined here because deleting the unique_ptr to ReviewSession needs the complete type, which the
// controller's header only forward-declares.
VocabularyWindowController::~VocabularyWindowController() = default;

void VocabularyWindowController::show() {
    presentSingletonWindow(window_, [this] { return build(); });
}

std::unique_ptr<QWidget> VocabularyWindowController::build() {
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("vocabularyWindow"));
    window->setWindowTitle(QStringLiteral("翎澜 · 生词本"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new VocabularyView(window.get());
    layout->addWidget(view_);
    window->resize(560, 460);

    // The constructor already reads the store, but nothing is connected to changed() yet; the
    // refresh() at the end of build() draws that first read.
    viewModel_ = std::make_unique<VocabularyViewModel>(deps_.store, *deps_.clock);
    // Set before autoCaptureToggled is connected, so that showing the stored value cannot write it
    // back to the settings. Without settings the switch starts off.
    view_->setAutoCapture(deps_.settings && deps_.settings->vocabularyAutoCapture());
    connect(viewModel_.get(), &VocabularyViewModel::changed, this,
            &VocabularyWindowController::refresh);
    VocabularyViewModel* model = viewModel_.get();
    // The model is the context object, so this connection ends with it; the view, a child of
    // window_, is destroyed later because window_ is declared before viewModel_.
    connect(view_, &VocabularyView::keywordEdited, model,
            [model](const QString& keyword) { model->setKeyword(keyword.toStdString()); });
    connect(view_, &VocabularyView::sortChosen, model, &VocabularyViewModel::setSort);
    connect(view_, &VocabularyView::removeRequested, model, &VocabularyViewModel::remove);
    connect(view_, &VocabularyView::speakRequested, this, [](const QString& word) {
        SpeechService::shared().speak(word.toStdString(), std::nullopt);
    });
    connect(view_, &VocabularyView::autoCaptureToggled, this, [this](bool on) {
        if (deps_.settings) deps_.settings->setVocabularyAutoCapture(on);
    });
    connect(view_, &VocabularyView::exportRequested, this,
            &VocabularyWindowController::chooseExportFile);
    // At once, without a question, like the other changes of the book.
    connect(view_, &VocabularyView::clearRequested, viewModel_.get(),
            &VocabularyViewModel::clearAll);
    connect(view_, &VocabularyView::reviewRequested, this, &VocabularyWindowController::openReview);
    refresh();
    return window;
}

void VocabularyWindowController::refresh() {
    view_->showEntries(viewModel_->entries(), viewModel_->dueCount(),
                       QString::fromStdString(viewModel_->footerText()));
}

void VocabularyWindowController::openReview() {
    // The pointer is null again once a closed sheet has been deleted, so a request made while one
    // is open raises it rather than starting another session.
    if (review_) {
        review_->raise();
        return;
    }
    // The sheet works on *session_, so the old session may be replaced only now that no sheet is
    // left.
    session_ = std::make_unique<ReviewSession>(deps_.store, *deps_.clock);
    auto* sheet = new ReviewSessionView(*session_, window_.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    review_ = sheet;
    connect(sheet, &ReviewSessionView::speechRequested, this,
            [](const QString& word, ReviewSessionView::Speech speech) {
                SpeechService& service = SpeechService::shared();
                const std::string text = word.toStdString();
                switch (speech) {
                case ReviewSessionView::Speech::normal:
                    service.speak(text, std::nullopt);
                    break;
                case ReviewSessionView::Speech::slow:
                    // Both follow-along kinds use the same gap and differ in the count, 1 or 3,
                    // and in the last flag.
                    service.speakFollowAlong(text, std::nullopt, 1, followAlongGapSeconds, true);
                    break;
                case ReviewSessionView::Speech::threeTimes:
                    service.speakFollowAlong(text, std::nullopt, 3, followAlongGapSeconds, false);
                    break;
                }
            });
    // However the sheet goes (its close button, "关闭", "完成", Escape), speech stops at once
    // and the book shows the new due count.
    connect(sheet, &QDialog::finished, this, [this] {
        SpeechService::shared().stop();
        viewModel_->reload();
    });
    // Started after the connections are made, so that no request for speech raised by start() is
    // missed.
    session_->start();
    sheet->open();
}

void VocabularyWindowController::chooseExportFile(VocabularyViewModel::ExportFormat format) {
    // An open dialog keeps the format it was opened for in its fileSelected handler, so a new
    // request replaces it. Closing it counts as a cancel and writes nothing.
    if (exportDialog_) exportDialog_->close();
    auto* dialog = new QFileDialog(window_.get(), QStringLiteral("导出生词本"));
    dialog->setObjectName(QStringLiteral("vocabularyExportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be unset or not created yet; the home folder then takes its place.
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->selectFile(QString::fromUtf8(VocabularyViewModel::suggestedFileName(format)));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, format](const QString& path) { writeExport(format, path); });
    exportDialog_ = dialog;
    dialog->open();
}

void VocabularyWindowController::writeExport(VocabularyViewModel::ExportFormat format,
                                             const QString& path) {
    QString failure;
    try {
        // Built before the file is opened, so a store error leaves the destination untouched.
        const std::string text = viewModel_->exportText(format);
        // All or nothing: an existing file is replaced only once the new one is complete.
        QSaveFile file(path);
        // The order matters: commit() runs only after open() succeeded and write() took every
        // byte. A short write skips it, and QSaveFile then discards its temporary file when
        // destroyed.
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size()) ||
            !file.commit()) {
            // The toolkit's own wording is English; the log keeps it, the user reads ours.
            Log::ui().error("生词本导出失败：%{public}s", file.errorString().toStdString());
            failure = fileFailureText;
        }
    } catch (const std::exception& error) {
        failure = QString::fromStdString(FriendlyErrors::message(error));
        Log::ui().error("生词本导出失败：%{public}s", failure.toStdString());
    }
    if (failure.isEmpty()) {
        Log::ui().info("生词本已导出");
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("导出失败"),
                                QStringLiteral("生词本没有导出：%1").arg(failure), QMessageBox::Ok,
                                window_.get());
    box->setObjectName(QStringLiteral("vocabularyExportFailed"));
    showSymbol(*box, icons::Symbol::warning);
    box->setTextFormat(Qt::PlainText); // the failure may quote a file name
    box->button(QMessageBox::Ok)->setText(QStringLiteral("好"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace quillora::app
