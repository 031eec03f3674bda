#pragma once

#include <QTextEdit>

namespace quillora::app {

// A plain-text editor for text from outside (another program's selection, the clipboard, a
// drop, a document): whatever replaces its text or is pasted or dropped into it goes through
// LongTextWrap first, so the editor and what is translated from it hold the bounded text.
class OutsideTextEdit : public QTextEdit {
public:
    explicit OutsideTextEdit(QWidget* parent = nullptr);

    // Replaces the whole text, wrapping it as its runs need.
    void setOutsideText(const QString& text);

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace quillora::app
