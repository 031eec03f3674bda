/*
 * Turns a file into reader segments, choosing the route by its extension. Text and subtitles are
 * read whole within a byte cap and decoded before they are split; PDF pages give their text layer
 * or, when that is too short, recognised text; EPUB chapters are pulled from the archive on
 * demand. The text limit applies on each route, so a costly file is stopped while it is being
 * gathered. An import without text ends in an error rather than an empty document, and
 * cancellation is checked between PDF pages and during EPUB reads.
 */
#include "core/Reader/DocumentImporter.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/OCR/OCRSegmentation.hpp"
#include "core/Providers/TextRecognizer.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "core/Reader/EPUBDocument.hpp"
#include "core/Reader/ExportFileName.hpp"
#include "core/Reader/PDFDocument.hpp"
#include "core/Reader/TextSegmentation.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace quillora {
namespace {

constexpr std::size_t cjkSampleLength = 400;
constexpr double cjkShareThreshold = 0.05;

// At most `maxBytes` bytes: a longer file is refused before it is read whole.
std::string readFileUpTo(const std::filesystem::path& file, std::size_t maxBytes,
                         std::size_t textLimit) {
    std::error_code error;
    // The error_code form reports a missing path as false instead of throwing a filesystem error,
    // so folders and absent files end in the same import error.
    if (!std::filesystem::is_regular_file(file, error)) throw DocumentImportError::unreadable();
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DocumentImportError::unreadable();
    std::string bytes;
    char buffer[64 * 1024];
    // The last, short read sets the end-of-file and fail flags but still leaves its bytes in
    // gcount; they are appended before the loop condition ends the loop.
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(in.gcount());
        // Tested before the append, so the buffer never grows past maxBytes. The message names
        // textLimit, since maxBytes may be the doubled figure from readText.
        if (bytes.size() + got > maxBytes) throw DocumentImportError::textTooLong(textLimit);
        bytes.append(buffer, got);
    }
    // Reaching the end also sets the fail flag, so only the bad flag tells a real read error from
    // a finished file.
    if (in.bad()) throw DocumentImportError::unreadable();
    return bytes;
}

} // namespace

const std::set<std::string, std::less<>>& DocumentImporter::supportedExtensions() {
    static const std::set<std::string, std::less<>> extensions = {
        "pdf", "epub", "srt", "vtt", "txt", "md", "markdown", "text"};
    return extensions;
}

// The order runs from certain to uncertain evidence: a mark or valid UTF-8 settles the matter,
// while GB 18030 can also accept bytes of other encodings and so has to show CJK text first.
std::string DocumentImporter::decodeDocumentText(std::string_view bytes) {
    if (auto marked = WebPageFetcher::decodeByteOrderMarked(bytes)) return std::move(*marked);
    if (unicode::isValidUTF8(bytes)) return std::string(bytes);
    if (auto chinese = WebPageFetcher::decodeStrictly(bytes, "gb18030")) {
        const auto sample = unicode::graphemes(unicode::graphemePrefix(*chinese, cjkSampleLength));
        const auto cjk = std::count_if(sample.begin(), sample.end(), [](const std::string& c) {
            return OCRSegmentation::containsCJK(c);
        });
        // The empty test guards the division. The share must exceed the threshold: of 400
        // characters, 21 CJK ones (0.0525) are enough and 20 (0.05) are not.
        if (!sample.empty() &&
            static_cast<double>(cjk) / static_cast<double>(sample.size()) > cjkShareThreshold)
            return std::move(*chinese);
    }
    return WebPageFetcher::decode(bytes, std::nullopt);
}

DocumentImporter::ImportedDocument DocumentImporter::load(const std::filesystem::path& file,
                                                          std::stop_token stop) const {
    const std::string extensionWithDot = file.extension().string();
    // The path's extension includes its dot, which is cut off before lowercasing: "Book.PDF" gives
    // "pdf", and a name without an extension gives an empty string that matches no branch below.
    const std::string extension =
        unicode::lowercased(extensionWithDot.empty() ? "" : extensionWithDot.substr(1));
    const std::string baseName = file.stem().string();

    if (extension == "txt" || extension == "md" || extension == "markdown" || extension == "text") {
        auto segments = TextSegmentation::segments(readText(file));
        if (segments.empty()) throw DocumentImportError::emptyDocument();
        return {baseName, std::move(segments), DocumentSource::plainDocument(),
                ExportFileName::baseName(baseName), std::nullopt};
    }
    if (extension == "srt" || extension == "vtt") {
        auto document = SubtitleDocument::parse(readText(file), extension);
        if (!document) throw DocumentImportError::emptyDocument();
        // The segments have to be taken before the document is moved into the source on the next
        // line.
        auto segments = document->segments();
        return {baseName, std::move(segments), DocumentSource::subtitleFile(std::move(*document)),
                ExportFileName::baseName(baseName), std::nullopt};
    }
    if (extension == "epub") return importEPUB(file, baseName, stop);
    if (extension == "pdf") return importPDF(file, baseName, stop);
    throw DocumentImportError::unsupported(extension.empty() ? file.filename().string()
                                                             : extension);
}

std::string DocumentImporter::readText(const std::filesystem::path& file) const {
    // Room for encodings that take more bytes than UTF-8 (UTF-16 for Latin text); the decoded
    // text is what the limit is about.
    const std::size_t maxFileBytes =
        limits_.maxTextBytes > SIZE_MAX / 2 ? SIZE_MAX : limits_.maxTextBytes * 2;
    // Two checks with different limits: with a cap of 1000 bytes, a UTF-16 file of 2000 bytes
    // holding Latin text passes both, while a UTF-8 file of 1500 bytes is read but refused once
    // decoded.
    std::string text = decodeDocumentText(readFileUpTo(file, maxFileBytes, limits_.maxTextBytes));
    if (text.size() > limits_.maxTextBytes)
        throw DocumentImportError::textTooLong(limits_.maxTextBytes);
    return text;
}

DocumentImporter::ImportedDocument DocumentImporter::importPDF(const std::filesystem::path& file,
                                                               const std::string& baseName,
                                                               const std::stop_token& stop) const {
    std::unique_ptr<PDFDocument> document = pdfOpener_ ? pdfOpener_->open(file) : nullptr;
    if (!document) throw DocumentImportError::unreadable();
    const int pages = document->pageCount();

    std::vector<std::string> contributions;
    std::size_t textBytes = 0;
    const auto contribute = [&](std::string text) {
        // The 2 stands for the "\n\n" put between contributions below, so the running total is
        // never less than the size of the joined text.
        textBytes += text.size() + 2;
        if (textBytes > limits_.maxTextBytes)
            throw DocumentImportError::textTooLong(limits_.maxTextBytes);
        contributions.push_back(std::move(text));
    };
    // Recognition is what a page without text costs: past the limit such pages keep their own
    // short text, and the reader is told how many were left unread.
    int recognizedPages = 0;
    int unrecognizedPages = 0;
    for (int index = 0; index < pages; ++index) {
        throwIfCancelled(stop);
        std::string text = unicode::trimmed(document->pageText(index));
        if (unicode::graphemeCount(text) >= scannedPageTextLimit) {
            contribute(std::move(text));
            continue;
        }
        // Too little text for a real text layer: a scanned page, read from its image.
        const Size size = document->pageSize(index);
        std::string recognised;
        // A page of zero size is not drawn, which also keeps the division by the longer side below
        // from meeting a zero.
        const bool drawable = recognizer_ && size.width > 0 && size.height > 0;
        if (drawable && recognizedPages >= limits_.maxRecognizedPages) {
            ++unrecognizedPages;
        } else if (drawable) {
            // Counted before drawing, so a page that fails to render uses up one of the allowed
            // recognitions too.
            ++recognizedPages;
            const double longer = std::max(size.width, size.height);
            // Page sizes are in points, 72 to the inch. A side of 2016 points allows 4200 * 72 /
            // 2016 = 150 dots per inch; up to 1008 points the full 300 applies.
            const double dotsPerInch =
                std::min(recognitionDotsPerInch, maxPagePixels * 72.0 / longer);
            if (auto image = document->renderPage(index, dotsPerInch)) {
                const OCRResult result = recognizer_->recognize(*image, std::nullopt, true, stop);
                // A cancelled recognition returns a result without lines instead of throwing;
                // without this check the page would pass for a blank one.
                throwIfCancelled(stop);
                recognised = result.plainText();
            }
        }
        // Recognised text replaces the page's short text rather than joining it, so a page number
        // held in both is not repeated. A page with neither contributes nothing.
        if (!unicode::isBlank(recognised))
            contribute(std::move(recognised));
        else if (!text.empty())
            contribute(std::move(text));
    }
    throwIfCancelled(stop);

    std::string joined;
    for (const auto& contribution : contributions)
        joined += (joined.empty() ? "" : "\n\n") + contribution;
    auto segments = TextSegmentation::segments(joined);
    if (segments.empty()) throw DocumentImportError::emptyDocument();
    ImportedDocument imported{baseName, std::move(segments), DocumentSource::plainDocument(),
                              ExportFileName::baseName(baseName), std::nullopt};
    if (unrecognizedPages > 0)
        imported.notice = unrecognizedPagesNotice(limits_.maxRecognizedPages, unrecognizedPages);
    return imported;
}

std::string DocumentImporter::unrecognizedPagesNotice(int limit, int skipped) {
    return "PDF 中需要识别的扫描页过多（超过 " + std::to_string(limit) + " 页），已识别前 " +
           std::to_string(limit) + " 页，其余 " + std::to_string(skipped) +
           " 页未识别：可拆分成几个文件分别打开";
}

DocumentImporter::ImportedDocument DocumentImporter::importEPUB(const std::filesystem::path& file,
                                                                const std::string& baseName,
                                                                const std::stop_token& stop) const {
    // Entries are read straight from the archive: no folder is unpacked, so nothing of the
    // book can land outside one, and nothing is left behind.
    EPUBArchive archive(file, limits_.archive);
    // The parser asks for entries by path and gets an absent value for one that is not listed;
    // errors and cancellation thrown by read are not caught here.
    auto parsed = EPUBDocument::parse(
        [&](const std::string& path) { return archive.read(path, stop); }, limits_.maxTextBytes);
    throwIfCancelled(stop);
    if (!parsed) throw DocumentImportError::emptyDocument();
    // The file's stem stands in when the book declares no title, so an EPUB import has a title
    // either way.
    std::string title = parsed->title.value_or(baseName);
    // The book's own title names the export: made a plain file name first.
    return {title, std::move(parsed->segments), DocumentSource::plainDocument(),
            ExportFileName::baseName(title), std::nullopt};
}

} // namespace quillora
