#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace quillora::app {

// For list rows painted by hand, which show only the start of a text: both lay out no more
// than LongTextWrap's excerpt of it, whatever its length.

// `text` wrapped to `width` in `font`, at most `maxLines` lines, the last one elided when text
// remains; line breaks in the text end a line.
QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines);

// `text` on one line (its line breaks and runs of white space as single spaces), elided at
// `width` in `font`.
QString elidedLine(const QString& text, const QFont& font, int width);

} // namespace quillora::app
