#include "app/UI/Components/LongTextWrap.hpp"

#include <QMimeData>
#include <QTextEdit>

namespace quillora::app {

bool LongTextWrap::hasLongRun(const QString& text) {
    int run = 0;
    for (const QChar ch : text) {
        run = ch.isSpace() ? 0 : run + 1;
        if (run > longestRun) return true;
    }
    return false;
}

void LongTextWrap::prepareReplacement(QTextEdit& editor, const QString& text) {
    editor.setWordWrapMode(hasLongRun(text) ? QTextOption::WrapAnywhere
                                            : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void LongTextWrap::prepareInsertion(QTextEdit& editor, const QMimeData* incoming) {
    if (incoming && incoming->hasText() && hasLongRun(incoming->text()))
        editor.setWordWrapMode(QTextOption::WrapAnywhere);
}

} // namespace quillora::app
