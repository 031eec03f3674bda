/*
 * Shortens text for hand-painted rows, either by wrapping it with a text layout and eliding the
 * last permitted line, or by folding it into a single elided line.
 */
#include "app/UI/Components/ElidedText.hpp"

#include "app/UI/Components/LongTextWrap.hpp"

#include <QFontMetrics>
#include <QTextLayout>

namespace quillora::app {

QStringList elidedLines(const QString& full, const QFont& font, int width, int maxLines) {
    QStringList out;
    if (maxLines < 1 || width < 1) return out;
    const QString text = LongTextWrap::excerpt(full);
    QString laidOut = text;
    // One character replaces one character, so positions found in the layout also hold in `text`.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    const QFontMetrics metrics(font);
    layout.beginLayout();
    while (out.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        QString piece = text.mid(line.textStart(), line.textLength());
        // Text goes on past the last permitted line, so everything from that line's start is
        // elided to the width. Eliding only the wrapped piece would show no ellipsis, as it
        // already fits.
        if (out.size() == maxLines - 1 && end < text.size()) {
            QString rest = text.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            piece = metrics.elidedText(rest, Qt::ElideRight, width);
        }
        piece.replace(QLatin1Char('\n'), QLatin1Char(' '));
        out << piece.trimmed();
    }
    layout.endLayout();
    return out;
}

QString elidedLine(const QString& text, const QFont& font, int width) {
    return QFontMetrics(font).elidedText(LongTextWrap::excerpt(text).simplified(), Qt::ElideRight,
                                         width);
}

} // namespace quillora::app
