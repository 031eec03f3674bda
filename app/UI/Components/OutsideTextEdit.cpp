/*
 * Both ways in ask LongTextWrap first, so the wrap mode is already set when QTextEdit receives the
 * text; a null result from prepareInsertion() means the source goes in as it came.
 */
#include "app/UI/Components/OutsideTextEdit.hpp"

#include "app/UI/Components/LongTextWrap.hpp"

namespace quillora::app {

OutsideTextEdit::OutsideTextEdit(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
}

void OutsideTextEdit::setOutsideText(const QString& text) {
    setPlainText(LongTextWrap::prepareReplacement(*this, text));
}

void OutsideTextEdit::insertFromMimeData(const QMimeData* source) {
    const auto bounded = LongTextWrap::prepareInsertion(*this, source);
    QTextEdit::insertFromMimeData(bounded ? bounded.get() : source);
}

} // namespace quillora::app
