/*
 * Turns the title and the items into a flat list of styled runs, lays these out as one long text
 * document, and paints that document page by page into a PDF held in memory. The export style and
 * the code and heading rules matter only while the runs are made; layout and painting see nothing
 * but text, size, weight and colour.
 */
#include "app/UI/Reader/BilingualPDFWriter.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Logging/Log.hpp"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace quillora::app::BilingualPDFWriter {

namespace {

constexpr const char* family = "WenQuanYi Micro Hei";
constexpr const char* fontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

const QColor sourceColour(0x55, 0x55, 0x55);
const QColor translationColour(Qt::black);

struct Run {
    QString text;
    double size;
    QFont::Weight weight;
    QColor colour;
};

// Level 1 gives max(15, 12) + 2 = 17 points and level 3 gives 15; from level 4 on the size stays
// at 14, still above the 11 points of body text.
double headingSize(int level) {
    return std::max(16 - level, 12) + 2;
}

std::vector<Run> runs(const std::optional<std::string>& title,
                      const std::vector<BilingualMarkdown::Item>& items,
                      BilingualMarkdown::Style style) {
    std::vector<Run> out;
    if (title && !title->empty())
        out.push_back({QString::fromStdString(*title), 18, QFont::Bold, Qt::black});
    for (const auto& item : items) {
        const auto& segment = item.segment;
        const bool heading = segment.kind.isHeading();
        const double size = heading ? headingSize(segment.kind.level) : 11;
        const QFont::Weight weight = heading ? QFont::DemiBold : QFont::Normal;
        const std::string translation = BilingualMarkdown::effectiveTranslation(item);
        auto append = [&](const std::string& text, const QColor& colour) {
            if (!text.empty()) out.push_back({QString::fromStdString(text), size, weight, colour});
        };
        // Code counts as untranslated even when a translation exists. In the translation-only
        // style such a segment, like one without a translation, falls back to its source in the
        // source colour, so it does not vanish from the export.
        const bool translated = !translation.empty() && !segment.kind.isCode();
        if (style == BilingualMarkdown::Style::bilingual) {
            append(segment.text, sourceColour);
            if (translated) append(translation, translationColour);
        } else if (translated) {
            append(translation, translationColour);
        } else {
            append(segment.text, sourceColour);
        }
    }
    return out;
}

} // namespace

QString fontFamily() {
    // Looked up once, at the first call. The font file is loaded only when the system does not
    // list the family; if that fails too, the name is still returned and Qt substitutes another
    // font.
    static const QString chosen = [] {
        if (!QFontDatabase::families().contains(QString::fromLatin1(family)) &&
            QFontDatabase::addApplicationFont(QString::fromLatin1(fontFile)) < 0)
            Log::ui().error("找不到导出 PDF 用的中文字体（fonts-wqy-microhei）");
        return QString::fromLatin1(family);
    }();
    return chosen;
}

std::optional<Document> makePDF(const std::optional<std::string>& title,
                                const std::vector<BilingualMarkdown::Item>& items,
                                BilingualMarkdown::Style style) {
    const std::vector<Run> text = runs(title, items, style);
    if (text.empty()) return std::nullopt;

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72); // one device unit per point
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    // No document information of ours: no title, author or creator. QPdfWriter still writes
    // its own Producer ("Qt" and its version) and the creation date, which no setter removes.

    const QSizeF frame(pageWidth - 2 * margin, pageHeight - 2 * margin);
    QTextDocument document;
    // Set before any text goes in, so that the layout measures fonts at the writer's 72 units per
    // inch. With the screen's resolution, line widths and page breaks would not match what is
    // painted.
    document.documentLayout()->setPaintDevice(&writer);
    document.setDocumentMargin(0);
    // A finite page size makes the layout break into pages: 595 - 112 = 483 by 842 - 112 = 730
    // points.
    document.setPageSize(frame);
    QTextCursor cursor(&document);
    bool first = true;
    for (const Run& run : text) {
        QTextBlockFormat paragraph;
        paragraph.setBottomMargin(10);
        paragraph.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
        QTextCharFormat characters;
        QFont font(fontFamily());
        font.setPointSizeF(run.size);
        font.setWeight(run.weight);
        characters.setFont(font);
        characters.setForeground(run.colour);
        // A new document already holds one empty block. The first run reuses it; inserting another
        // would leave a blank paragraph at the top.
        if (first)
            cursor.setBlockFormat(paragraph);
        else
            cursor.insertBlock(paragraph);
        first = false;
        // Line breaks inside a text start paragraphs of the same look.
        const QStringList lines = run.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) cursor.insertBlock(paragraph);
            cursor.insertText(lines[i], characters);
        }
    }

    const int pages = std::max(1, document.pageCount());
    QPainter painter(&writer);
    if (!painter.isActive()) return std::nullopt;
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        painter.save();
        // Takes one page's slice of the continuous layout. For page 1 the slice starts at y = 730
        // and the painter moves by 56 - 730 = -674, so that content lands at 56, just below the
        // top margin.
        const QRectF visible(0, page * frame.height(), frame.width(), frame.height());
        painter.translate(margin, margin - visible.top());
        document.drawContents(&painter, visible);
        painter.restore();
    }
    // The writer completes the PDF when painting ends, so this must come before bytes is copied
    // into the result.
    painter.end();
    return Document{bytes, pages};
}

} // namespace quillora::app::BilingualPDFWriter
