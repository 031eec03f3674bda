#include "app/UI/Components/OriginalTextCopy.hpp"

#include <QChildEvent>
#include <QDrag>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QTextDocument>
#include <QTimer>

#include <vector>

namespace quillora::app {
namespace {

constexpr QChar zeroWidthSpace(0x200B);

bool isSpace(QChar c) {
    return c.isSpace() || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

// The drawn character stands for the given one: the same, or white space for white space
// (rich text turns line breaks into separators and runs of spaces into one).
bool same(QChar drawn, QChar given) {
    return drawn == given || (isSpace(drawn) && isSpace(given));
}

// A given character the drawn text may leave out: collapsed white space, and what a cut
// cluster loses (marks, joiners, selectors, the halves of a supplementary code point).
bool droppable(QChar given) {
    switch (given.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
        return true;
    default:
        return isSpace(given);
    }
}

// The drawn text as the text control puts it into a copy.
QString asCopied(QString selected) {
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    selected.replace(QChar::LineSeparator, QLatin1Char('\n'));
    selected.replace(QChar::Nbsp, QLatin1Char(' '));
    return selected;
}

} // namespace

OriginalTextCopy::OriginalTextCopy(QLabel& label) : QObject(&label), label_(label) {
    setObjectName(QStringLiteral("originalTextCopy"));
    label.installEventFilter(this);
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::changed, this, &OriginalTextCopy::clipboardChanged);
}

void OriginalTextCopy::remember(QLabel& label, const QString& original) {
    auto* keeper = label.findChild<OriginalTextCopy*>(QStringLiteral("originalTextCopy"),
                                                      Qt::FindDirectChildrenOnly);
    if (!keeper) keeper = new OriginalTextCopy(label);
    keeper->original_ = original;
}

QString OriginalTextCopy::originalOf(const QString& drawn, const QString& original, qsizetype from,
                                     qsizetype to) {
    from = std::clamp<qsizetype>(from, 0, drawn.size());
    to = std::clamp<qsizetype>(to, from, drawn.size());
    if (from == 0 && to == drawn.size()) return original;
    // Where each drawn position lies in the given text, walking both: a match moves on in
    // both, an added break only in the drawn text, a left-out character only in the given
    // one, and anything else (decoration such as a streaming cursor) only in the drawn one.
    std::vector<qsizetype> at(static_cast<std::size_t>(drawn.size()) + 1, original.size());
    qsizetype i = 0, j = 0;
    while (i < drawn.size()) {
        at[static_cast<std::size_t>(i)] = j;
        const QChar d = drawn.at(i);
        if (j < original.size() && same(d, original.at(j))) {
            ++i;
            ++j;
        } else if (d == zeroWidthSpace) {
            ++i;
        } else if (j < original.size() && droppable(original.at(j))) {
            ++j;
        } else {
            ++i;
        }
    }
    at[static_cast<std::size_t>(drawn.size())] = to == drawn.size() ? original.size() : j;
    const qsizetype start = at[static_cast<std::size_t>(from)];
    const qsizetype end = at[static_cast<std::size_t>(to)];
    return original.mid(start, std::max<qsizetype>(end - start, 0));
}

void OriginalTextCopy::rewrite(QMimeData& data) const {
    if (!label_.hasSelectedText()) return;
    const QString selected = label_.selectedText();
    // Only data made from this label's selection (another label may hold a selection too).
    if (data.text() != asCopied(selected)) return;
    const auto* document = label_.findChild<QTextDocument*>();
    if (!document) return;
    const qsizetype from = label_.selectionStart();
    const QString given =
        originalOf(document->toRawText(), original_, from, from + selected.size());
    // The rich forms carry the drawn text; the plain one is all a copy of a text needs.
    data.removeFormat(QStringLiteral("text/html"));
    data.removeFormat(QStringLiteral("application/vnd.oasis.opendocument.text"));
    data.setText(given);
}

void OriginalTextCopy::clipboardChanged(QClipboard::Mode mode) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool own = mode == QClipboard::Clipboard   ? clipboard->ownsClipboard()
                     : mode == QClipboard::Selection ? clipboard->ownsSelection()
                                                     : false;
    if (!own || !label_.hasSelectedText()) return;
    // The program's own data: the very object the label's control handed over.
    if (auto* data = const_cast<QMimeData*>(clipboard->mimeData(mode))) rewrite(*data);
}

bool OriginalTextCopy::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &label_ && event->type() == QEvent::ChildAdded) {
        // A drag is made with the label as its parent, then given its data and run; its event
        // loop turns before the data can be dropped anywhere.
        QTimer::singleShot(0, this, [this] {
            for (QDrag* drag : label_.findChildren<QDrag*>(Qt::FindDirectChildrenOnly))
                if (QMimeData* data = drag->mimeData()) rewrite(*data);
        });
    }
    return false;
}

} // namespace quillora::app
