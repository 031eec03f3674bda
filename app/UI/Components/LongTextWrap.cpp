#include "app/UI/Components/LongTextWrap.hpp"

#include "core/Base/OutsideText.hpp"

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

QString LongTextWrap::bounded(const QString& text) {
    // Every code point that extends a cluster lies at U+0300 or above: text without a long
    // run of those (most Latin text) is passed over without the break iterator.
    int run = 0;
    bool suspect = false;
    for (const QChar ch : text) {
        run = ch.unicode() < 0x300 ? 0 : run + 1;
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
    if (cut == bytes) return text;
    return QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size()));
}

QString LongTextWrap::prepareReplacement(QTextEdit& editor, const QString& text) {
    QString value = bounded(text);
    editor.setWordWrapMode(hasLongRun(value) ? QTextOption::WrapAnywhere
                                             : QTextOption::WrapAtWordBoundaryOrAnywhere);
    return value;
}

std::unique_ptr<QMimeData> LongTextWrap::prepareInsertion(QTextEdit& editor,
                                                          const QMimeData* incoming) {
    if (!incoming || !incoming->hasText()) return nullptr;
    const QString text = incoming->text();
    const QString value = bounded(text);
    if (hasLongRun(value)) editor.setWordWrapMode(QTextOption::WrapAnywhere);
    if (value == text) return nullptr;
    auto replacement = std::make_unique<QMimeData>();
    replacement->setText(value);
    return replacement;
}

} // namespace quillora::app
