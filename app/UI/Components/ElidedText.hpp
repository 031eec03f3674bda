#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace quillora::app {

// `text` wrapped to `width` in `font`, at most `maxLines` lines, the last one elided when text
// remains; line breaks in the text end a line. For list rows painted by hand.
QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines);

} // namespace quillora::app
