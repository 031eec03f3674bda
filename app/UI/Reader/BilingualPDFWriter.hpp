#pragma once

#include "core/Reader/BilingualExport.hpp"

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

namespace quillora::app {

// The reader's export as a PDF on A4 pages: the title, then every segment in reading order
// with its source (dark grey) and its translation (black), or the translation alone, each its
// own paragraph; headings larger and semibold. Text is set in WenQuanYi Micro Hei, embedded,
// so Chinese and Latin text both stay selectable and extractable. Pages carry no header,
// footer or number; a page ends where the next line no longer fits.
namespace BilingualPDFWriter {

// Page geometry in points.
inline constexpr double pageWidth = 595;
inline constexpr double pageHeight = 842;
inline constexpr double margin = 56;

struct Document {
    QByteArray bytes;
    int pageCount = 0;
};

// Nothing for an export without any text (no title and no items).
std::optional<Document> makePDF(const std::optional<std::string>& title,
                                const std::vector<BilingualMarkdown::Item>& items,
                                BilingualMarkdown::Style style);

// The family the writer sets text in.
QString fontFamily();

} // namespace BilingualPDFWriter
} // namespace quillora::app
