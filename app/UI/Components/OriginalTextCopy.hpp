#pragma once

#include <QClipboard>
#include <QObject>
#include <QString>

class QLabel;
class QMimeData;

namespace quillora::app {

// What a label draws is not always the text it was given: LongTextWrap adds zero width spaces
// to long unbroken runs and cuts runaway clusters, and rich text collapses white space. A
// selection copied out of the label (Ctrl+C or the menu into CLIPBOARD, a mouse selection into
// PRIMARY, a drag) gives the given text instead: the part of it that the selection covers.
//
// The label's text control makes those copies itself; the keeper, a child of the label,
// rewrites the data it made before anyone can read it: the clipboard's in the clipboard's
// change signal (emitted inside the write), a drag's at the first turn of the drag's own event
// loop, before any drop. Interface thread only.
class OriginalTextCopy final : public QObject {
public:
    // `original` is the text `label` shows from now on (what LongTextWrap was given).
    static void remember(QLabel& label, const QString& original);

    // The part of `original` that positions [from, to) of `drawn` (the label's document
    // text) show. Selecting all of `drawn` gives all of `original`.
    static QString originalOf(const QString& drawn, const QString& original, qsizetype from,
                              qsizetype to);

private:
    explicit OriginalTextCopy(QLabel& label);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void clipboardChanged(QClipboard::Mode mode);
    // Puts the given text in place of the drawn one when `data` holds this label's selection.
    void rewrite(QMimeData& data) const;

    QLabel& label_;
    QString original_;
};

} // namespace quillora::app
