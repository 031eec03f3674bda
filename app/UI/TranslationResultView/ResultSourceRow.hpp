#pragma once

#include "app/UI/Components/OutsideTextEdit.hpp"

#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <string>

namespace quillora::app {

// The editor of the result card's source text: grows with its text instead of scrolling;
// Return sends the text, Shift+Return breaks the line.
class ResultSourceEditor final : public OutsideTextEdit {
    Q_OBJECT
public:
    explicit ResultSourceEditor(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // Return without Shift; the key never reaches the text.
    void returnPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    // The text's height at a width, for the document revision it was measured on.
    struct Measured {
        int revision = -1;
        int width = 0;
        bool anywhere = false;
        int height = 0;
    };
    mutable Measured measured_;
};

// The top row of the result card: "原文 · <language>", the editable source text and the
// button that reads it aloud. Edits stay in the row until Return sends them.
class ResultSourceRow final : public QWidget {
    Q_OBJECT
public:
    explicit ResultSourceRow(QWidget* parent = nullptr);

    void setLanguageName(const QString& name);
    // Replaces the editor's text (a new source text wins over unsent edits).
    void setDraft(const std::string& text);
    std::string draft() const;
    ResultSourceEditor* editor() const { return editor_; }
    QToolButton* speakButton() const { return speak_; }

signals:
    // Return in the editor, with the editor's text.
    void submitted(const std::string& text);
    void draftChanged();
    void speakRequested();

private:
    QLabel* label_;
    ResultSourceEditor* editor_;
    QToolButton* speak_;
};

} // namespace quillora::app
