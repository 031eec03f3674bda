#pragma once

#include "app/UI/Components/OutsideTextEdit.hpp"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <filesystem>

class QLabel;
class QPushButton;

namespace quillora::app {

// What the reader shows while no document is open: an editor for a whole text or a web
// address, "打开文件…" for the document types the importer reads, and the whole view as a
// drop target (a file before text; only the first item of a drop counts). It loads nothing
// itself: it reports the draft as it is edited, the start and the chosen or dropped file.
class ReaderInputView final : public QWidget {
    Q_OBJECT
public:
    // A dropped file the importer cannot read is taken as text only up to this size.
    static constexpr qint64 dropTextLimit = 4 * 1024 * 1024;

    explicit ReaderInputView(QWidget* parent = nullptr);

    QString draft() const;
    // Replaces the editor's text (without reporting it back as an edit).
    void setDraft(const QString& text);
    // Takes the keyboard focus into the editor.
    void focusEditor();

    // For tests.
    QTextEdit* editor() const { return editor_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* openButton() const { return open_; }
    QFileDialog* fileDialog() const { return dialog_; }
    QLabel* notice() const { return notice_; }

signals:
    void draftEdited(const QString& text);
    // "开始对照阅读" or Ctrl+Return with a draft that is not blank.
    void submitRequested();
    void openFileRequested(const std::filesystem::path& file);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void presentOpenPanel();
    void takeDroppedFile(const QString& path);
    // A dropped text or file's text as the new draft, reported as edited.
    void takeText(const QString& text);
    void updateStart();
    void submit();

    OutsideTextEdit* editor_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* start_ = nullptr;
    QLabel* notice_ = nullptr;
    QPointer<QFileDialog> dialog_;
    bool settingDraft_ = false;
};

} // namespace quillora::app
