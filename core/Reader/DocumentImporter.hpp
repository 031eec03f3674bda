#pragma once

#include "core/Reader/EPUBArchive.hpp"
#include "core/Reader/ReaderSegment.hpp"
#include "core/Reader/SubtitleDocument.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

class PDFOpener;
class TextRecognizer;

// Where a document's rows came from, which decides what it can be exported as: pasted text or
// a web page, an imported text document, or a subtitle file kept whole so that it can be
// written back in its own format.
struct DocumentSource {
    enum class Kind { none, plainDocument, subtitle };
    Kind kind = Kind::none;
    // For `subtitle`.
    std::optional<SubtitleDocument> subtitle;

    static DocumentSource none() { return {}; }
    static DocumentSource plainDocument() { return {Kind::plainDocument, std::nullopt}; }
    static DocumentSource subtitleFile(SubtitleDocument document) {
        return {Kind::subtitle, std::move(document)};
    }
    bool operator==(const DocumentSource&) const = default;
};

// A file opened or dropped on the reader, turned into segments by its extension: text and
// Markdown, SRT and WebVTT subtitles, EPUB books and PDF files, whose pages without a text
// layer are drawn and recognised on the device. Blocking; run off the interface thread. The
// opener and recogniser are borrowed and must outlive the importer.
class DocumentImporter {
public:
    struct ImportedDocument {
        std::optional<std::string> title;
        // Never empty for text, Markdown, PDF and EPUB.
        std::vector<ReaderSegment> segments;
        DocumentSource source;
        // The base name proposed for exports: a plain file name (ExportFileName::baseName).
        std::string suggestedName;
        // What the reader tells the user about an import that left something out (pages of a
        // PDF past the recognition limit); absent when nothing was.
        std::optional<std::string> notice;
    };

    // A page with fewer characters of text than this is taken for a scanned image.
    static constexpr std::size_t scannedPageTextLimit = 20;
    // Pages are drawn for recognition at this resolution, the one Tesseract reads best, with
    // the longer side kept to maxPagePixels.
    static constexpr double recognitionDotsPerInch = 300;
    static constexpr int maxPagePixels = 4200;

    // What one import may cost, whatever the file's own size: the text of a document (the
    // size a fetched web page may have), the pages of a PDF drawn and recognised (a second or
    // so each; pages with text cost little and are bounded by the text), and the archive of an
    // EPUB.
    struct Limits {
        std::size_t maxTextBytes = WebPageFetcher::maxPageBytes;
        int maxRecognizedPages = 2000;
        EPUBArchive::Limits archive;
    };

    // "pdf", "epub", "srt", "vtt", "txt", "md", "markdown", "text".
    static const std::set<std::string, std::less<>>& supportedExtensions();

    // Without an opener PDF files are unreadable; without a recogniser image-only pages
    // contribute their own short text only.
    DocumentImporter(const PDFOpener* pdfOpener, const TextRecognizer* recognizer, Limits limits)
        : pdfOpener_(pdfOpener), recognizer_(recognizer), limits_(limits) {}
    DocumentImporter(const PDFOpener* pdfOpener, const TextRecognizer* recognizer)
        : DocumentImporter(pdfOpener, recognizer, Limits()) {}

    // Throws DocumentImportError (textTooLong beyond the text limit, before the work it would
    // cost), or CancellationError when `stop` is requested between PDF pages or EPUB chapters.
    // Pages without text past maxRecognizedPages are not recognised (their own short text, if
    // any, stands in) and the document's notice says how many.
    ImportedDocument load(const std::filesystem::path& file, std::stop_token stop = {}) const;

    // Bytes of a text or subtitle file to text: a byte-order mark, strict UTF-8, GB 18030 when
    // more than 5 % of its first 400 characters are CJK, then the web decoder's sniffing and
    // lossy UTF-8. Never fails.
    static std::string decodeDocumentText(std::string_view bytes);

    // The notice of a PDF import that recognised `limit` pages and left `skipped` more.
    static std::string unrecognizedPagesNotice(int limit, int skipped);

private:
    // The file's text, decoded; refused beyond the text limit.
    std::string readText(const std::filesystem::path& file) const;
    ImportedDocument importPDF(const std::filesystem::path& file, const std::string& baseName,
                               const std::stop_token& stop) const;
    ImportedDocument importEPUB(const std::filesystem::path& file, const std::string& baseName,
                                const std::stop_token& stop) const;

    const PDFOpener* pdfOpener_;
    const TextRecognizer* recognizer_;
    Limits limits_;
};

} // namespace quillora
