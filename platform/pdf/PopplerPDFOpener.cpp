/*
 * Opens PDF files with poppler and serves their page count, text, page sizes and rendered pages.
 * open() hands the loaded document to a PopplerPDFDocument, which owns it from then on. The page
 * methods go through pageAt(), which creates a page object for that one call. An index out of
 * range, or a page poppler cannot create, gives empty text, a default Size or no bitmap instead of
 * an exception.
 */
#include "platform/pdf/PopplerPDFOpener.hpp"

#include "core/Logging/Log.hpp"
#include "platform/graphics/BitmapImage.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <QImage>

#include <mutex>

namespace quillora::platform {
namespace {

void logPopplerMessage(const std::string& message, void*) {
    Log::app().debug("poppler: %{public}s", message);
}

class PopplerPDFDocument final : public PDFDocument {
public:
    explicit PopplerPDFDocument(std::unique_ptr<poppler::document> document)
        : document_(std::move(document)) {}

    int pageCount() const override { return document_->pages(); }

    std::string pageText(int index) const override {
        auto page = pageAt(index);
        if (!page) return {};
        // The byte array carries its own length and is not a C string, so the text is built from
        // its range.
        const poppler::byte_array bytes = page->text().to_utf8();
        return std::string(bytes.begin(), bytes.end());
    }

    Size pageSize(int index) const override {
        auto page = pageAt(index);
        if (!page) return {};
        const poppler::rectf box = page->page_rect(poppler::media_box);
        return {box.width(), box.height()};
    }

    std::optional<Bitmap> renderPage(int index, double dotsPerInch) const override {
        auto page = pageAt(index);
        if (!page || dotsPerInch <= 0) return std::nullopt;
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_paper_color(0xFFFFFFFF);
        renderer.set_image_format(poppler::image::format_argb32);
        // The same resolution on both axes keeps the page's proportions. PDF units are 1/72 inch,
        // so a 612 x 792 point page at 144 dots per inch comes out at about 1224 x 1584 pixels.
        poppler::image image = renderer.render_page(page.get(), dotsPerInch, dotsPerInch);
        if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
        // poppler's ARGB32 is Qt's: 32-bit pixels in native order, alpha premultiplied.
        const QImage view(reinterpret_cast<const uchar*>(image.const_data()), image.width(),
                          image.height(), image.bytes_per_row(),
                          QImage::Format_ARGB32_Premultiplied);
        // view borrows the pixels of image without copying them, so image must stay alive for as
        // long as view is used.
        Bitmap bitmap = BitmapImage::fromQImage(view);
        if (bitmap.isEmpty()) return std::nullopt;
        return bitmap;
    }

private:
    std::unique_ptr<poppler::page> pageAt(int index) const {
        if (index < 0 || index >= document_->pages()) return nullptr;
        // create_page returns a raw pointer that the caller owns, and null on failure, which is
        // why callers test the result.
        return std::unique_ptr<poppler::page>(document_->create_page(index));
    }

    // Not null: open() checks before constructing, and the methods rely on it.
    std::unique_ptr<poppler::document> document_;
};

} // namespace

std::unique_ptr<PDFDocument> PopplerPDFOpener::open(const std::filesystem::path& file) const {
    static std::once_flag quiet;
    // The handler is global to poppler, so it is installed once, even with several threads opening
    // files, and before the first load so that its messages are caught too.
    std::call_once(quiet, [] { poppler::set_debug_error_function(&logPopplerMessage, nullptr); });
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
    if (!document || document->is_locked()) return nullptr;
    return std::make_unique<PopplerPDFDocument>(std::move(document));
}

} // namespace quillora::platform
