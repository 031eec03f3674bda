#pragma once

#include "core/Reader/PDFDocument.hpp"

namespace quillora::platform {

// PDF files through poppler: the text layer of each page (poppler-cpp's page text, in reading
// order with blank lines between runs) and pages drawn with anti-aliasing on white paper.
// Locked (password-protected) and damaged files do not open. poppler's own complaints about a
// damaged file go to the log at debug level, not to the terminal.
class PopplerPDFOpener final : public PDFOpener {
public:
    std::unique_ptr<PDFDocument> open(const std::filesystem::path& file) const override;
};

} // namespace quillora::platform
