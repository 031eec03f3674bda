#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/Base/Geometry.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quillora {

// One opened PDF file as the reader's importer needs it: each page's text layer and, for pages
// without one, the page drawn as an image for recognition. Implemented over poppler in
// platform/pdf. An instance serves one import on one thread.
class PDFDocument {
public:
    virtual ~PDFDocument() = default;
    virtual int pageCount() const = 0;
    // The page's text layer; empty when it has none.
    virtual std::string pageText(int index) const = 0;
    // The media box in points; zero for a missing page.
    virtual Size pageSize(int index) const = 0;
    // The page drawn at `dotsPerInch` on white; absent when drawing failed.
    virtual std::optional<Bitmap> renderPage(int index, double dotsPerInch) const = 0;
};

class PDFOpener {
public:
    virtual ~PDFOpener() = default;
    // Null when the file is not a PDF that can be read (damaged, locked by a password).
    virtual std::unique_ptr<PDFDocument> open(const std::filesystem::path& file) const = 0;
};

} // namespace quillora
