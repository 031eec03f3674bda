#pragma once

#include <QMimeData>
#include <QString>

#include <memory>

class QLabel;
class QTextEdit;

namespace quillora::app {

// The one way text from outside (engine replies, stored rows, documents, the clipboard, other
// programs) reaches a view: a label, a painted row, a tooltip or an editor takes it through
// here, so that no text can hold the interface thread however it is built.
//
// Two shapes of text cost Qt's layout far more than their length. A letter followed by
// hundreds of thousands of combining marks is one cluster, which Qt shapes as a whole at every
// layout and repaint (tens of seconds on the interface thread): its code points beyond
// `longestCluster` are dropped (and a zero width space keeps what is left from joining the
// next character), on screen and so also in what is translated from an editor. Real
// characters (emoji sequences, Indic and Tibetan stacks) stay far below.
//
// A long run without a place to break is the other. An editor's word-boundary wrapping
// searches it for a break from its start, again for every line (a megabyte froze the thread
// for minutes): such text wraps anywhere instead. A label cannot wrap anywhere; it lays the
// run out on one line as wide as the run (two million pixels for 300 000 letters, painted
// whole): a run longer than `longestRun` gets a break opportunity every `runPiece` characters.
struct LongTextWrap {
    // Characters without white space after which a run counts as unbroken.
    static constexpr int longestRun = 400;
    // Code points one grapheme cluster keeps.
    static constexpr int longestCluster = 32;
    // Characters between the break opportunities a label's unbroken run is given: close
    // enough that its lines end near the label's edge.
    static constexpr int runPiece = 8;
    // UTF-16 units a view that shows only the start of a text (a list row of two lines, a
    // tooltip, a title) lays out: more than such a view can show, a bounded cost per paint.
    static constexpr int longestExcerpt = 4000;

    static bool hasLongRun(const QString& text);
    // `text` with every cluster cut to `longestCluster` code points: for editors, whose text
    // is what is translated.
    static QString bounded(const QString& text);
    // `text` as a read-only view shows it whole: bounded, and unbroken runs given places to
    // break. Text that needs neither comes back as it is (shared, not copied).
    static QString shown(const QString& text);
    // The start of `text` for a view that shows only its first lines, as shown(), with "…"
    // where it was cut.
    static QString excerpt(const QString& text);
    // shown() as rich-text markup: escaped, its line breaks kept. For a label that adds its
    // own markup around the text.
    static QString markup(const QString& text);
    // markup() for `label`, whose copies (selection, drag) then give `text` as it is, without
    // the breaks only its drawing needs. The label's text starts with the markup; what it
    // adds after (a streaming cursor) is left out of copies that reach it.
    static QString labelMarkup(QLabel& label, const QString& text);
    // A plain-text label showing `text` whole; its copies give `text` as it is.
    static void setText(QLabel& label, const QString& text);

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
