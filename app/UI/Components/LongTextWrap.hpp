#pragma once

#include <QString>

class QMimeData;
class QTextEdit;

namespace quillora::app {

// The wrap mode of an editor for the text it is about to hold. Qt's word-boundary wrapping
// searches a run without white space for a place to break from its start, again for every
// line: a megabyte without a space (handed in by another program, or pasted) froze the
// interface thread for minutes. Such text wraps anywhere instead (half a second for a
// megabyte); ordinary text keeps wrapping at word boundaries.
struct LongTextWrap {
    // Characters without white space after which a run counts as unbroken.
    static constexpr int longestRun = 400;

    static bool hasLongRun(const QString& text);
    // Before the editor's whole text becomes `text`.
    static void prepareReplacement(QTextEdit& editor, const QString& text);
    // Before `incoming` is inserted into what the editor holds (a paste or a drop): only
    // ever switches to wrapping anywhere.
    static void prepareInsertion(QTextEdit& editor, const QMimeData* incoming);
};

} // namespace quillora::app
