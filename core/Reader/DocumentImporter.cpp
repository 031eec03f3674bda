#include "core/Reader/DocumentImporter.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/OCR/OCRSegmentation.hpp"
#include "core/Providers/TextRecognizer.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "core/Reader/EPUBDocument.hpp"
#include "core/Reader/PDFDocument.hpp"
#include "core/Reader/TextSegmentation.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quillora {
namespace {

constexpr std::size_t cjkSampleLength = 400;
constexpr double cjkShareThreshold = 0.05;

std::string readWholeFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) throw DocumentImportError::unreadable();
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DocumentImportError::unreadable();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw DocumentImportError::unreadable();
    return bytes;
}

} // namespace

const std::set<std::string, std::less<>>& DocumentImporter::supportedExtensions() {
    static const std::set<std::string, std::less<>> extensions = {
        "pdf", "epub", "srt", "vtt", "txt", "md", "markdown", "text"};
    return extensions;
}

std::string DocumentImporter::decodeDocumentText(std::string_view bytes) {
    if (auto marked = WebPageFetcher::decodeByteOrderMarked(bytes)) return std::move(*marked);
    if (unicode::isValidUTF8(bytes)) return std::string(bytes);
    if (auto chinese = WebPageFetcher::decodeStrictly(bytes, "gb18030")) {
        const auto sample = unicode::graphemes(unicode::graphemePrefix(*chinese, cjkSampleLength));
        const auto cjk = std::count_if(sample.begin(), sample.end(), [](const std::string& c) {
            return OCRSegmentation::containsCJK(c);
        });
        if (!sample.empty() &&
            static_cast<double>(cjk) / static_cast<double>(sample.size()) > cjkShareThreshold)
            return std::move(*chinese);
    }
    return WebPageFetcher::decode(bytes, std::nullopt);
}

DocumentImporter::ImportedDocument DocumentImporter::load(const std::filesystem::path& file,
                                                          std::stop_token stop) const {
    const std::string extensionWithDot = file.extension().string();
    const std::string extension =
        unicode::lowercased(extensionWithDot.empty() ? "" : extensionWithDot.substr(1));
    const std::string baseName = file.stem().string();

    if (extension == "txt" || extension == "md" || extension == "markdown" || extension == "text") {
        auto segments = TextSegmentation::segments(decodeDocumentText(readWholeFile(file)));
        if (segments.empty()) throw DocumentImportError::emptyDocument();
        return {baseName, std::move(segments), DocumentSource::plainDocument(), baseName};
    }
    if (extension == "srt" || extension == "vtt") {
        auto document = SubtitleDocument::parse(decodeDocumentText(readWholeFile(file)), extension);
        if (!document) throw DocumentImportError::emptyDocument();
        auto segments = document->segments();
        return {baseName, std::move(segments), DocumentSource::subtitleFile(std::move(*document)),
                baseName};
    }
    if (extension == "epub") return importEPUB(file, baseName, stop);
    if (extension == "pdf") return importPDF(file, baseName, stop);
    throw DocumentImportError::unsupported(extension.empty() ? file.filename().string()
                                                             : extension);
}

DocumentImporter::ImportedDocument DocumentImporter::importPDF(const std::filesystem::path& file,
                                                               const std::string& baseName,
                                                               const std::stop_token& stop) const {
    std::unique_ptr<PDFDocument> document = pdfOpener_ ? pdfOpener_->open(file) : nullptr;
    if (!document) throw DocumentImportError::unreadable();

    std::vector<std::string> contributions;
    for (int index = 0; index < document->pageCount(); ++index) {
        throwIfCancelled(stop);
        std::string text = unicode::trimmed(document->pageText(index));
        if (unicode::graphemeCount(text) >= scannedPageTextLimit) {
            contributions.push_back(std::move(text));
            continue;
        }
        // Too little text for a real text layer: a scanned page, read from its image.
        const Size size = document->pageSize(index);
        std::string recognised;
        if (recognizer_ && size.width > 0 && size.height > 0) {
            const double longer = std::max(size.width, size.height);
            const double dotsPerInch =
                std::min(recognitionDotsPerInch, maxPagePixels * 72.0 / longer);
            if (auto image = document->renderPage(index, dotsPerInch)) {
                const OCRResult result = recognizer_->recognize(*image, std::nullopt, true, stop);
                throwIfCancelled(stop);
                recognised = result.plainText();
            }
        }
        if (!unicode::isBlank(recognised))
            contributions.push_back(std::move(recognised));
        else if (!text.empty())
            contributions.push_back(std::move(text));
    }
    throwIfCancelled(stop);

    std::string joined;
    for (const auto& contribution : contributions)
        joined += (joined.empty() ? "" : "\n\n") + contribution;
    auto segments = TextSegmentation::segments(joined);
    if (segments.empty()) throw DocumentImportError::emptyDocument();
    return {baseName, std::move(segments), DocumentSource::plainDocument(), baseName};
}

DocumentImporter::ImportedDocument DocumentImporter::importEPUB(const std::filesystem::path& file,
                                                                const std::string& baseName,
                                                                const std::stop_token& stop) const {
    // Entries are read straight from the archive: no folder is unpacked, so nothing of the
    // book can land outside one, and nothing is left behind.
    EPUBArchive archive(file, epubLimits_);
    auto parsed =
        EPUBDocument::parse([&](const std::string& path) { return archive.read(path, stop); });
    throwIfCancelled(stop);
    if (!parsed) throw DocumentImportError::emptyDocument();
    std::string title = parsed->title.value_or(baseName);
    return {title, std::move(parsed->segments), DocumentSource::plainDocument(), title};
}

} // namespace quillora
