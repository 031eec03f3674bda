/*
 * Runs the reader window from opening to saved file. show() and propose() both present the window
 * first and then hand their text or address to the view model, one to load it and the other to
 * leave it waiting. The view's signals lead back here: a copy goes to the clipboard, and an export
 * passes through exportDocument(), which renders it, chooseFile(), which asks for a path without
 * blocking, and writeExport(), which reports failure as text. The rendered bytes travel along that
 * path, so later changes to the document do not reach an open dialog.
 */
#include "app/UI/Reader/ReaderWindowController.hpp"

#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/Reader/BilingualPDFWriter.hpp"
#include "app/UI/Reader/ReaderViewModel.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"
#include "core/Base/AtomicFile.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/Reader/ExportFileName.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <filesystem>

namespace quillora::app {

namespace {

using Export = ReaderView::Export;
using Style = BilingualMarkdown::Style;

// Decides both the rendering style and the file name suffix, so the two agree. A new bilingual
// choice has to be listed here, or it falls to the default and is exported as translation only.
bool isBilingual(Export choice) {
    switch (choice) {
    case Export::markdownBilingual:
    case Export::subtitleBilingual:
    case Export::pdfBilingual:
    case Export::textBilingual:
    case Export::copyMarkdown:
        return true;
    default:
        return false;
    }
}

// The explicit length keeps any zero byte inside the text, where a bare pointer would stop at it.
// The result is a deep copy and outlives the string.
QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ReaderWindowController::ReaderWindowController(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

ReaderWindowController::~ReaderWindowController() {
    // The window's views refer to the view model: they go first.
    window_.reset();
}

// Makes the model on the first call and returns the same one afterwards. The result is null when
// no factory was given or the factory returned nothing, so callers check it. The controller keeps
// ownership.
ReaderViewModel* ReaderWindowController::viewModel() {
    if (!viewModel_ && deps_.makeViewModel) viewModel_ = deps_.makeViewModel();
    return viewModel_.get();
}

void ReaderWindowController::present() {
    ReaderViewModel* model = viewModel();
    if (!model) return;
    // The lambda builds the window and returns it to be held in window_. It captures the raw model
    // pointer, which stays valid because viewModel_ is not replaced once set.
    presentSingletonWindow(window_, [this, model] {
        auto window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("readerWindow"));
        window->setWindowTitle(QStringLiteral("翎澜 · 对照阅读"));
        window->setMinimumSize(620, 420);
        window->resize(860, 640);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the view as its Qt parent; view_ only borrows it and is valid as long as
        // the window is.
        view_ = new ReaderView(*model, window.get());
        layout->addWidget(view_);
        connect(view_, &ReaderView::copyRequested, this, [this](const QString& text) {
            if (deps_.clipboard) deps_.clipboard->write(text.toStdString());
        });
        connect(view_, &ReaderView::exportRequested, this, &ReaderWindowController::exportDocument);
        return window;
    });
    // Runs on each presentation, not just the first, so engines changed while the window was
    // hidden show up.
    model->refreshEngineOptions();
}

void ReaderWindowController::show(const std::optional<std::string>& text,
                                  const std::optional<std::string>& url,
                                  WebPageFetcher::Origin origin) {
    present();
    ReaderViewModel* model = viewModel();
    if (!model) return;
    // The address wins when both are given. With neither, or with a blank text, the window just
    // comes forward with whatever document it already holds.
    if (url)
        model->loadURL(*url, origin);
    else if (text && !unicode::isBlank(*text))
        model->loadText(*text, origin);
}

void ReaderWindowController::propose(const std::optional<std::string>& text,
                                     const std::optional<std::string>& url) {
    present();
    ReaderViewModel* model = viewModel();
    // Past this check at least one of the two is set, which makes the dereference of text below
    // valid when there is no address.
    if (!model || !(url || text)) return;
    model->propose(url ? *url : *text);
    // An open document stays; the proposal waits in the input behind "新文档".
    if (model->phase() != ReaderViewModel::Phase::empty)
        model->setBanner(ReaderViewModel::Banner{
            "另一个程序传来了文本或网址，已放入输入框：点左上角「新文档」查看，确认后再开始",
            false});
}

// The extension comes without its dot: a base of "Notes" with markdownTranslation and "md" ends in
// "-译文.md", and with pdfBilingual and "pdf" in "-双语.pdf".
QString ReaderWindowController::suggestedFileName(const std::string& baseName, Export choice,
                                                  const QString& extension) {
    const QString suffix = isBilingual(choice) ? QStringLiteral("-双语") : QStringLiteral("-译文");
    // The base may be a title from the document itself: one plain name, never a path.
    return QString::fromStdString(ExportFileName::baseName(baseName)) + suffix + QLatin1Char('.') +
           extension;
}

void ReaderWindowController::exportDocument(Export choice) {
    ReaderViewModel* model = viewModel();
    if (!model) return;
    // Subtitles have a style type of their own and make the same choice again in their case below.
    const Style style = isBilingual(choice) ? Style::bilingual : Style::translationOnly;
    switch (choice) {
    case Export::copyMarkdown:
        // The clipboard copy needs no file, so it returns before any dialog is involved.
        if (deps_.clipboard) deps_.clipboard->write(model->exportMarkdown(Style::bilingual));
        return;
    case Export::markdownBilingual:
    case Export::markdownTranslation:
        chooseFile(bytesOf(model->exportMarkdown(style)),
                   suggestedFileName(model->suggestedExportName(), choice, "md"), "md");
        return;
    case Export::textBilingual:
    case Export::textTranslation:
        chooseFile(bytesOf(model->exportPlainText(style)),
                   suggestedFileName(model->suggestedExportName(), choice, "txt"), "txt");
        return;
    case Export::pdfBilingual:
    case Export::pdfTranslation: {
        auto pdf = BilingualPDFWriter::makePDF(model->title(), model->exportItems(), style);
        // When no PDF could be made there is nothing to save, and no dialog opens.
        if (!pdf) return;
        chooseFile(pdf->bytes, suggestedFileName(model->suggestedExportName(), choice, "pdf"),
                   "pdf");
        return;
    }
    case Export::subtitleTranslation:
    case Export::subtitleBilingual: {
        auto subtitle =
            model->exportSubtitle(isBilingual(choice) ? SubtitleDocument::Style::bilingual
                                                      : SubtitleDocument::Style::translationOnly);
        // Absent when the open document did not come from a subtitle source.
        if (!subtitle) return;
        // The extension follows the format of the source, "vtt" or "srt", and serves as suffix,
        // name filter and default suffix alike.
        const QString extension = QString::fromStdString(subtitle->fileExtension);
        chooseFile(bytesOf(subtitle->text),
                   suggestedFileName(model->suggestedExportName(), choice, extension), extension);
        return;
    }
    }
}

void ReaderWindowController::chooseFile(QByteArray bytes, const QString& fileName,
                                        const QString& extension) {
    // One save dialog at a time: a second export closes the first, which then deletes itself. The
    // QPointer turns null once a dialog is gone, so this never touches a deleted one.
    if (saveDialog_) saveDialog_->close();
    auto* dialog = new QFileDialog(window_.get(), QStringLiteral("导出"));
    dialog->setObjectName(QStringLiteral("readerExportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("*.%1").arg(extension));
    // Appended by the dialog when the user types a name without an extension.
    dialog->setDefaultSuffix(extension);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be unknown or not exist on disk; the home folder stands in for it.
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    dialog->setDirectory(folder);
    // A name that would lead out of the folder (it cannot, once made a base name) is not
    // proposed at all.
    const QString plainName = QFileInfo(fileName).fileName();
    // fileName() keeps what follows the last slash, so "a/b.md" becomes "b.md", differs from the
    // proposal and leaves the name field empty.
    dialog->selectFile(plainName == fileName && plainName != QStringLiteral(".") &&
                               plainName != QStringLiteral("..")
                           ? fileName
                           : QString());
    // The bytes were built when the entry was chosen: the file holds the document as it was.
    connect(dialog, &QFileDialog::fileSelected, this, [this, bytes](const QString& path) {
        // Runs after chooseFile() has returned, hence the captured copy of the bytes; QByteArray
        // shares its data, so that copy is cheap. Cancelling the dialog does not emit
        // fileSelected, and nothing is written.
        const auto failure = writeExport(path, bytes);
        if (!failure) return;
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("导出失败"),
                                    QStringLiteral("导出失败"), QMessageBox::Ok, window_.get());
        box->setObjectName(QStringLiteral("readerExportFailed"));
        box->setInformativeText(*failure);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Shown without blocking, like the save dialog, and deleted on close.
        box->open();
    });
    saveDialog_ = dialog;
    dialog->open();
}

std::optional<QString> ReaderWindowController::writeExport(const QString& path,
                                                           const QByteArray& bytes) const {
    using std::filesystem::perms;
    // Success is the empty optional and failure is the message to show. Exceptions derived from
    // std::exception end here instead of passing through Qt's signal delivery.
    try {
        // An exported document is an ordinary file of the user's.
        AtomicWriteOptions options;
        // Readable by everyone and writable by the owner, 0644 in octal.
        options.permissions =
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
        // The view borrows the bytes without copying them; they belong to the caller and outlast
        // this call.
        writeFileAtomically(
            std::filesystem::path(path.toStdString()),
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), options);
        // Logs the size only, neither the path nor the content.
        Log::ui().info("阅读器已导出 %{public}ld 字节", static_cast<long>(bytes.size()));
        return std::nullopt;
    } catch (const std::exception& error) {
        const QString message = QString::fromStdString(FriendlyErrors::message(error));
        Log::ui().error("阅读器导出失败：%{public}s", message.toStdString());
        return message;
    }
}

} // namespace quillora::app
