/*
 * Shows the source text in an editor that is always as tall as its text, with a language label and
 * a speak button around it. Text or width changes lead to fitHeight(), which takes the height from
 * sizeHint() and fixes it on the widget. Return travels from the editor's returnPressed() to the
 * row's submitted(), which carries the current draft. The row itself never alters the source text
 * elsewhere; it only reports.
 */
#include "app/UI/TranslationResultView/ResultSourceRow.hpp"

#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace quillora::app {

ResultSourceEditor::ResultSourceEditor(QWidget* parent) : OutsideTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextEdit { background: transparent; }");
    // The row's editor has a contents margin of -3 that cancels this one, so the two numbers
    // change together.
    document()->setDocumentMargin(3);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    connect(this, &QTextEdit::textChanged, this, [this] { fitHeight(); });
    fitHeight();
}

QSize ResultSourceEditor::sizeHint() const {
    // Measured on the text itself: the editor lays out long documents lazily, so its own
    // document size lags behind until it is scrolled.
    // Asked for again at every step of that lazy layout: measured once per text and width.
    const int margin = static_cast<int>(document()->documentMargin());
    // Before the editor has a real width, 300 is assumed: 300 - 2 * 3 = 294. A viewport of 210
    // gives 204, and the result never drops below 50.
    const int width = std::max(50, (this->width() > 50 ? viewport()->width() : 300) - 2 * margin);
    const bool anywhere = wordWrapMode() == QTextOption::WrapAnywhere;
    // The height is not part of the comparison; it is filled in after measuring.
    const Measured key{document()->revision(), width, anywhere, 0};
    if (measured_.revision != key.revision || measured_.width != width ||
        measured_.anywhere != anywhere) {
        QString text = toPlainText();
        // The added space gives the last line something to measure: an empty text counts as one
        // line and "a\n" as two, so the cursor's line is not cut off.
        if (text.isEmpty() || text.endsWith('\n')) text += ' ';
        // The rectangle is far taller than a text is expected to be; only its width makes the
        // lines wrap.
        const QRect bounds = fontMetrics().boundingRect(
            QRect(0, 0, width, 1 << 20), anywhere ? Qt::TextWrapAnywhere : Qt::TextWordWrap, text);
        measured_ = key;
        measured_.height = bounds.height();
    }
    return {200, measured_.height + 2 * margin + 2 * frameWidth()};
}

void ResultSourceEditor::fitHeight() {
    const int height = sizeHint().height();
    // Setting the height triggers resizeEvent(), which calls this again. The width is then
    // unchanged, the hint comes out the same, and the comparison ends the round.
    if (height != this->height()) setFixedHeight(height);
    updateGeometry();
}

void ResultSourceEditor::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width wraps the lines differently, so the height has to follow.
    fitHeight();
}

void ResultSourceEditor::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only Shift is looked at: Ctrl+Return and the keypad's Enter send the text too.
    if (isReturn && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        emit returnPressed();
        return;
    }
    if (isReturn) {
        // Shift+Return: a plain line break, never a new paragraph block with its own margins.
        textCursor().insertText("\n");
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

ResultSourceRow::ResultSourceRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    label_ = new QLabel(this);
    label_->setObjectName("sourceLanguageLabel");
    QFont small = label_->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    label_->setFont(small);
    tone::apply(label_, tone::Tone::secondary);
    editor_ = new ResultSourceEditor(this);
    editor_->setObjectName("sourceEditor");
    // The editor's text lines up with the label above it.
    editor_->setContentsMargins(-3, 0, 0, 0);
    column->addWidget(label_);
    column->addWidget(editor_);
    row->addLayout(column, 1);
    speak_ = ResultFooter::iconButton(icons::Symbol::speak, "朗读原文", this);
    row->addWidget(speak_, 0, Qt::AlignTop);

    connect(editor_, &ResultSourceEditor::returnPressed, this, [this] { emit submitted(draft()); });
    connect(editor_, &QTextEdit::textChanged, this, [this] { emit draftChanged(); });
    connect(speak_, &QToolButton::clicked, this, [this] { emit speakRequested(); });
}

void ResultSourceRow::setLanguageName(const QString& name) {
    label_->setText(QStringLiteral("原文 · ") + name);
}

void ResultSourceRow::setDraft(const std::string& text) {
    const QString value = LongTextWrap::bounded(QString::fromStdString(text));
    // Compared after bounding, since the bounded text is what the editor holds. An equal text is
    // left alone, which keeps the cursor and the undo history, for instance after the user's own
    // draft comes back as the new source text.
    if (editor_->toPlainText() == value) return;
    editor_->setOutsideText(value);
    // Typing goes on after the new text instead of before it.
    editor_->moveCursor(QTextCursor::End);
}

std::string ResultSourceRow::draft() const {
    return editor_->toPlainText().toStdString();
}

} // namespace quillora::app
