/*
 * Text bound for a view is first cut by bounded(), then tested by hasLongRun(). The label side,
 * shown() and what builds on it, answers a long run with zero width spaces; the editor side
 * answers it with the wrap mode alone. Where a QLabel is passed in, the untouched text also goes
 * to OriginalTextCopy, so that copies can give it back.
 */
#include "app/UI/Components/LongTextWrap.hpp"

#include "app/UI/Components/OriginalTextCopy.hpp"
#include "core/Base/OutsideText.hpp"

#include <QLabel>
#include <QMimeData>
#include <QTextBoundaryFinder>
#include <QTextEdit>

namespace quillora::app {

namespace {

// `text` with a zero width space every `runPiece` characters of each stretch longer than
// `longestRun` between the places Qt's line breaking may break at (white space, and between
// most Chinese and Japanese characters, so that such text is left alone). Only ever between
// clusters.
QString breakLongRuns(const QString& text) {
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (qsizetype to = lines.toNextBoundary(); to != -1; from = to, to = lines.toNextBoundary()) {
        // A stretch of exactly `longestRun` units is left whole. One of 401 plain letters gets 50
        // breaks, after letters 8, 16 and so on up to 400.
        if (to - from <= LongTextWrap::longestRun) continue;
        clusters.setPosition(from);
        int count = 0;
        for (qsizetype at = clusters.toNextBoundary(); at != -1 && at < to;
             at = clusters.toNextBoundary()) {
            if (++count % LongTextWrap::runPiece != 0) continue;
            if (out.isNull()) out.reserve(text.size() + text.size() / LongTextWrap::runPiece + 1);
            out.append(QStringView(text).sliced(copied, at - copied));
            out.append(QChar(0x200B));
            copied = at;
        }
    }
    // Still null means no break was added, so the caller's string comes back shared.
    if (out.isNull()) return text;
    out.append(QStringView(text).sliced(copied));
    return out;
}

} // namespace

bool LongTextWrap::hasLongRun(const QString& text) {
    if (text.size() <= longestRun) return false;
    int run = 0;
    for (const QChar ch : text) {
        // Any character but white space counts, so 401 Chinese characters in a row are a long run
        // too: an editor then wraps anywhere, while breakLongRuns() finds its short stretches and
        // adds nothing.
        run = ch.isSpace() ? 0 : run + 1;
        if (run > longestRun) return true;
    }
    return false;
}

QString LongTextWrap::bounded(const QString& text) {
    // Every code point that extends a cluster lies at U+0300 or above: text without a long
    // run of those (most Latin text) is passed over without the break iterator.
    int run = 0;
    bool suspect = false;
    for (const QChar ch : text) {
        run = ch.unicode() < 0x300 ? 0 : run + 1;
        // Equality counts because the base letter may lie below U+0300 and so outside the run:
        // with 32 marks after it, the cluster holds 33 code points.
        if (run >= longestCluster) {
            suspect = true;
            break;
        }
    }
    if (!suspect) return text;
    const QByteArray utf8 = text.toUtf8();
    const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    const std::string cut =
        unicode::boundedClusters(bytes, static_cast<std::size_t>(longestCluster));
    // Returning `text` rather than the round trip also keeps a lone surrogate, which UTF-8
    // conversion would replace.
    if (cut == bytes) return text;
    return QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size()));
}

QString LongTextWrap::shown(const QString& text) {
    QString value = bounded(text);
    return hasLongRun(value) ? breakLongRuns(value) : value;
}

QString LongTextWrap::excerpt(const QString& text) {
    if (text.size() <= longestExcerpt) return shown(text);
    qsizetype end = longestExcerpt;
    // If unit 3999 is the first half of a pair, the cut moves before it, so no half character is
    // shown.
    if (text.at(end - 1).isHighSurrogate()) --end;
    return shown(text.first(end)) + QChar(0x2026);
}

QString LongTextWrap::markup(const QString& text) {
    // Breaks go in before escaping, as one added later could split an entity such as &amp;. The
    // <br> tags come last, or they would be escaped themselves.
    QString html = shown(text).toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

QString LongTextWrap::labelMarkup(QLabel& label, const QString& text) {
    OriginalTextCopy::remember(label, text);
    return markup(text);
}

void LongTextWrap::setText(QLabel& label, const QString& text) {
    OriginalTextCopy::remember(label, text);
    label.setTextFormat(Qt::PlainText);
    label.setText(shown(text));
}

QString LongTextWrap::prepareReplacement(QTextEdit& editor, const QString& text) {
    QString value = bounded(text);
    // Both modes are set explicitly, so an earlier text's WrapAnywhere does not outlast it.
    editor.setWordWrapMode(hasLongRun(value) ? QTextOption::WrapAnywhere
                                             : QTextOption::WrapAtWordBoundaryOrAnywhere);
    return value;
}

std::unique_ptr<QMimeData> LongTextWrap::prepareInsertion(QTextEdit& editor,
                                                          const QMimeData* incoming) {
    if (!incoming || !incoming->hasText()) return nullptr;
    const QString text = incoming->text();
    const QString value = bounded(text);
    // No switch back here: the text already in the editor may still need wrapping anywhere.
    if (hasLongRun(value)) editor.setWordWrapMode(QTextOption::WrapAnywhere);
    if (value == text) return nullptr;
    auto replacement = std::make_unique<QMimeData>();
    replacement->setText(value);
    return replacement;
}

} // namespace quillora::app
