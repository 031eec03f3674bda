#pragma once

#include <QMimeData>
#include <QString>

#include <memory>

class QTextEdit;

namespace quillora::app {

// The wrap mode of an editor for the text it is about to hold. Qt's word-boundary wrapping
// searches a run without white space for a place to break from its start, again for every
// line: a megabyte without a space (handed in by another program, or pasted) froze the
// interface thread for minutes. Such text wraps anywhere instead (half a second for a
// megabyte); ordinary text keeps wrapping at word boundaries.
//
// Every text from outside passes here before it reaches a view (the editors, the result and
// reader texts), and so also gets the second bound: what one user-perceived character may
// hold. A letter followed by hundreds of thousands of combining marks is one cluster, which
// Qt shapes as a whole at every layout and repaint (tens of seconds on the interface
// thread); its code points beyond `longestCluster` are dropped (and a zero width space keeps
// what is left from joining the next character), on screen and so also in what is translated
// from an editor. Real characters (emoji sequences, Indic and Tibetan stacks) stay far below.
struct LongTextWrap {
    // Characters without white space after which a run counts as unbroken.
    static constexpr int longestRun = 400;
    // Code points one grapheme cluster keeps.
    static constexpr int longestCluster = 32;

    static bool hasLongRun(const QString& text);
    // `text` with every cluster cut to `longestCluster` code points.
    static QString bounded(const QString& text);
    // Before the editor's whole text becomes `text`: sets the wrap mode and returns the text
    // to set.
    static QString prepareReplacement(QTextEdit& editor, const QString& text);
    // Before `incoming` is inserted into what the editor holds (a paste or a drop): only
    // ever switches to wrapping anywhere. Returns what to insert in its place when its text
    // had to be bounded, else null.
    static std::unique_ptr<QMimeData> prepareInsertion(QTextEdit& editor,
                                                       const QMimeData* incoming);
};

} // namespace quillora::app
