/*
 * Collects what the reader should open, by typing, pasting, file dialog or drop, and reports it
 * through signals. The editor itself holds the draft, and no second copy is kept. Edits by the
 * user are reported from textChanged, while setDraft() silences that path so that text set from
 * outside is not echoed back. Documents of a supported type are passed on as paths; other dropped
 * files are read here as text and replace the draft.
 */
#include "app/UI/Reader/ReaderInputView.hpp"

#include "app/UI/Components/OutsideTextEdit.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "core/Reader/DocumentImporter.hpp"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextEdit>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

QString nameFilter() {
    QStringList patterns;
    for (const std::string& extension : DocumentImporter::supportedExtensions())
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    return QStringLiteral("文档 (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// Goes by the last suffix alone, in lower case: "Book.PDF" is looked up as "pdf" and "a.tar.gz" as
// "gz". The content is not examined.
bool isSupported(const QString& path) {
    const std::string extension = QFileInfo(path).suffix().toLower().toStdString();
    return DocumentImporter::supportedExtensions().contains(extension);
}

// What a drop carries that the view can take: a local file first, else text.
bool carriesSomething(const QMimeData* data) {
    if (!data) return false;
    if (data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) return true;
    return data->hasText();
}

} // namespace

ReaderInputView::ReaderInputView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("readerInput"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("readerInputBox"));
    box->setStyleSheet(QStringLiteral("#readerInputBox { background: palette(base);"
                                      " border: 1px solid palette(mid); border-radius: 10px; }"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    editor_ = new OutsideTextEdit(box);
    editor_->setObjectName(QStringLiteral("readerInputEditor"));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setPlaceholderText(
        QStringLiteral("粘贴整篇长文、输入网页链接，或拖入 PDF / EPUB / 字幕文件…"));
    // Drops belong to the whole view: they replace the draft instead of landing at the caret.
    editor_->setAcceptDrops(false);
    editor_->viewport()->setAcceptDrops(false);
    boxLayout->addWidget(editor_);
    layout->addWidget(box, 1);

    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("readerInputNotice"));
    notice_->setWordWrap(true);
    tone::apply(notice_, tone::Tone::error);
    notice_->hide();
    layout->addWidget(notice_);

    auto* bottom = new QHBoxLayout;
    open_ = new QPushButton(QStringLiteral("打开文件…"), this);
    open_->setObjectName(QStringLiteral("readerOpenFile"));
    open_->setToolTip(
        QStringLiteral("PDF / EPUB / SRT / VTT / TXT / Markdown（本地引擎下文档不出本机）"));
    bottom->addWidget(open_);
    auto* caption = new QLabel(
        QStringLiteral("段落级双语对照 · 大模型引擎自动应用术语表 / 翻译风格 · 可导出双语文件"),
        this);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    tone::apply(caption, tone::Tone::secondary);
    bottom->addWidget(caption);
    bottom->addStretch(1);
    start_ = new QPushButton(QStringLiteral("开始对照阅读"), this);
    start_->setObjectName(QStringLiteral("readerStart"));
    start_->setToolTip(QStringLiteral("开始对照阅读（Ctrl+Return）"));
    start_->setDefault(true);
    bottom->addWidget(start_);
    layout->addLayout(bottom);

    // Ctrl+Return starts from the editor, where the keys go while the user writes.
    editor_->installEventFilter(this);
    connect(start_, &QPushButton::clicked, this, &ReaderInputView::submit);
    connect(open_, &QPushButton::clicked, this, &ReaderInputView::presentOpenPanel);
    // Runs for changes made by setDraft() as well, so the button and the notice follow every
    // change of text; only the signal is held back then.
    connect(editor_, &QTextEdit::textChanged, this, [this] {
        updateStart();
        notice_->hide();
        if (!settingDraft_) emit draftEdited(draft());
    });
    updateStart();
}

QString ReaderInputView::draft() const {
    return editor_->toPlainText();
}

void ReaderInputView::setDraft(const QString& text) {
    // Leaves the editor untouched when the same text comes back, for instance a draft the model
    // has just received from here.
    if (text == draft()) return;
    settingDraft_ = true;
    editor_->setOutsideText(text);
    settingDraft_ = false;
    updateStart();
}

// For text that replaces the draft on the user's behalf. setDraft() emits nothing, so the single
// signal comes from here, and it is sent even when the text was already the same.
void ReaderInputView::takeText(const QString& text) {
    setDraft(text);
    // The model reads what the editor holds: the text as bounded there.
    emit draftEdited(draft());
}

bool ReaderInputView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Return and the keypad's Enter both count, and further modifiers beside Ctrl do not
        // prevent the match. Returning true consumes the key, so the editor does not act on it as
        // well.
        if (isReturn && (key->modifiers() & Qt::ControlModifier)) {
            submit();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderInputView::focusEditor() {
    editor_->setFocus(Qt::OtherFocusReason);
}

void ReaderInputView::updateStart() {
    start_->setEnabled(!draft().trimmed().isEmpty());
}

void ReaderInputView::submit() {
    // Repeats the button's condition, because Ctrl+Return reaches this method without passing
    // through the disabled button.
    if (draft().trimmed().isEmpty()) return;
    emit submitRequested();
}

void ReaderInputView::presentOpenPanel() {
    // Closes an earlier dialog first, so that repeated clicks do not stack them up.
    if (dialog_) dialog_->close();
    auto* dialog = new QFileDialog(window(), QStringLiteral("打开文档"));
    dialog->setObjectName(QStringLiteral("readerOpenDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilter());
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the system names no documents folder or the named one
    // does not exist.
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    dialog->setDirectory(folder);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        emit openFileRequested(std::filesystem::path(path.toStdString()));
    });
    dialog_ = dialog;
    // open() returns at once; the chosen path arrives later through fileSelected, and cancelling
    // emits nothing.
    dialog->open();
}

// Uses the same test as dropEvent(), so the cursor promises only what a drop would go on to
// handle.
void ReaderInputView::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesSomething(event->mimeData())) event->acceptProposedAction();
}

void ReaderInputView::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesSomething(event->mimeData())) event->acceptProposedAction();
}

void ReaderInputView::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!carriesSomething(data)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (data->hasUrls()) {
        // Only the first local file is taken and the rest of the drop is ignored. If all URLs are
        // remote, the loop falls through and the drop's text, such as a web address, becomes the
        // draft.
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile()) continue;
            takeDroppedFile(url.toLocalFile());
            return;
        }
    }
    const QString text = data->text();
    if (!text.isEmpty()) takeText(text);
}

void ReaderInputView::takeDroppedFile(const QString& path) {
    // Checked before the size, so the text limit does not apply to supported documents.
    if (isSupported(path)) {
        emit openFileRequested(std::filesystem::path(path.toStdString()));
        return;
    }
    const QFileInfo info(path);
    // Folders and paths that no longer exist are ignored without a notice.
    if (!info.isFile()) return;
    if (info.size() > dropTextLimit) {
        notice_->setText(QStringLiteral("「%1」超过 4 MiB，没有作为文本读入。可打开的文档："
                                        "PDF / EPUB / SRT / VTT / TXT / Markdown。")
                             .arg(info.fileName()));
        notice_->show();
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    // The read has its own bound, because the file may have grown since its size was checked.
    const QByteArray bytes = file.read(dropTextLimit + 1);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // QStringDecoder decodes lazily: the conversion to QString does the work, so hasError() has a
    // meaning only after this line. Zero bytes are valid UTF-8 and raise no error, which is why
    // they are tested separately.
    const QString text = decoder.decode(bytes);
    // Not text (a picture, an archive): nothing changes.
    if (decoder.hasError() || bytes.contains('\0')) return;
    takeText(text);
}

} // namespace quillora::app
