// PDF import through the real poppler, on files the test writes with QPdfWriter: a page with a
// text layer, and a page that is only a picture of text, recognised by a fake recogniser and
// by the machine's real Tesseract.
#include "core/Providers/TextRecognizer.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "core/Reader/DocumentImporter.hpp"
#include "platform/pdf/PopplerPDFOpener.hpp"
#include "platform/vision/TesseractTextRecognizer.hpp"
#include "tests/platform/vision/RenderedText.hpp"
#include "tests/support/TempDir.hpp"

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace quillora::test {
namespace {

using platform::PopplerPDFOpener;

// Records the images it is given and answers with fixed lines.
class RecordingRecognizer final : public TextRecognizer {
public:
    // The same lines are returned for every image. Left empty, the recogniser finds no text.
    std::vector<std::string> answer;
    // recognize() is const, so the mutex and the list it guards have to be mutable. The lock keeps
    // the record whole if calls overlap.
    mutable std::mutex mutex;
    // Holds width and height, one entry per call, so its length is the number of pages sent for
    // recognition. The tests read it after load() has returned.
    mutable std::vector<std::pair<int, int>> sizes;

    OCRResult recognize(const Bitmap& image, const std::optional<std::string>&, bool,
                        std::stop_token) const override {
        std::lock_guard lock(mutex);
        sizes.emplace_back(image.width, image.height);
        OCRResult result;
        // Each line gets a box 0.04 high, and y grows upwards: the first spans 0.86 to 0.90, the
        // second 0.76 to 0.80. The tenth would fall below 0, so answer should hold no more than
        // nine lines.
        double top = 0.9;
        for (const auto& text : answer) {
            result.lines.push_back(
                {text, Rect(0.1, top - 0.04, 0.8, 0.04), 0.95, std::nullopt, std::nullopt});
            top -= 0.1;
        }
        return result;
    }
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};

class PDFImportTest : public ::testing::Test {
protected:
    // Drawing text with QPainter needs Qt's GUI application object, so it has to exist before
    // writePDF() runs.
    void SetUp() override { ensureGuiApplication(); }

    TempDir folder{"quillora-pdf-test"};
    // Importers receive a pointer to this opener. As a fixture member it outlives the importers
    // created inside a test.
    PopplerPDFOpener opener;

    // One A4 page per entry: text drawn as text, or (with `asImage`) as a picture of it.
    std::filesystem::path writePDF(const std::string& name,
                                   const std::vector<std::vector<std::string>>& pages,
                                   bool asImage) {
        const auto path = folder / name;
        QPdfWriter writer(QString::fromStdString(path.string()));
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Page size and resolution are set before the painter starts, so they hold from the first
        // page on. The painter's coordinates are then dots of 1/300 inch.
        writer.setResolution(300);
        QPainter painter(&writer);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            // The writer already starts on a first page. Calling newPage() for entry 0 as well
            // would put a blank page in front.
            if (p > 0) writer.newPage();
            if (asImage) {
                std::vector<DrawnLine> lines;
                int y = 120;
                for (const auto& text : pages[p]) {
                    // 48 pixels at 300 dpi: body text of about 11.5 points.
                    lines.emplace_back(QString::fromStdString(text), 48, QPoint(100, y));
                    y += 90;
                }
                // y has already moved past the last line, so the picture leaves room below it: two
                // lines stand at 120 and 210, and the height becomes 300 + 100 = 400.
                const QImage picture = renderLines(lines, 2200, y + 100);
                painter.drawImage(QPoint(80, 80), picture);
            } else {
                QFont font;
                font.setPointSize(14);
                painter.setFont(font);
                int y = 300;
                for (const auto& text : pages[p]) {
                    painter.drawText(QPoint(200, y), QString::fromStdString(text));
                    y += 120;
                }
            }
        }
        // Ending the painter completes the PDF on disk. The path is handed to the importer only
        // after that.
        painter.end();
        return path;
    }

    static std::string joinedTexts(const DocumentImporter::ImportedDocument& document) {
        std::string all;
        for (const auto& s : document.segments)
            all += s.text + "\n";
        return all;
    }
};

TEST_F(PDFImportTest, aPageWithTextImportsItsText) {
    RecordingRecognizer recognizer;
    DocumentImporter importer(&opener, &recognizer);
    const auto path = writePDF(
        "text.pdf",
        {{"The reader imports this line of text from a PDF page.", "这一页有文字层，不需要识别。"},
         {"A second page follows with more words on it."}},
        false);
    const auto imported = importer.load(path);
    const std::string text = joinedTexts(imported);
    EXPECT_NE(text.find("The reader imports this line of text from a PDF page."), std::string::npos)
        << text;
    EXPECT_NE(text.find("这一页有文字层，不需要识别。"), std::string::npos) << text;
    EXPECT_NE(text.find("A second page follows"), std::string::npos) << text;
    // Neither page went to the recogniser, so the text found above came from the text layer.
    EXPECT_TRUE(recognizer.sizes.empty());
    EXPECT_EQ(imported.title, "text");
}

TEST_F(PDFImportTest, anImageOnlyPageIsDrawnForRecognition) {
    RecordingRecognizer recognizer;
    // This differs from the words drawn on the page, so finding it in the segment proves that the
    // text came from the recogniser.
    recognizer.answer = {"Recognised from the picture."};
    DocumentImporter importer(&opener, &recognizer);
    const auto imported =
        importer.load(writePDF("scan.pdf", {{"Only pixels on this page."}}, true));
    ASSERT_EQ(imported.segments.size(), 1u);
    EXPECT_EQ(imported.segments[0].text, "Recognised from the picture.");
    // A4 drawn at 300 dpi: 2480 x 3508 pixels.
    ASSERT_EQ(recognizer.sizes.size(), 1u);
    // 210 mm at 300 dpi is 2480.3 pixels, while a page width stored as 595 points gives 2479.2.
    // The tolerance of 2 covers that rounding.
    EXPECT_NEAR(recognizer.sizes[0].first, 2480, 2);
    EXPECT_NEAR(recognizer.sizes[0].second, 3508, 2);
}

TEST_F(PDFImportTest, anImageOnlyPageIsReadByTesseract) {
    platform::TesseractTextRecognizer tesseract;
    DocumentImporter importer(&opener, &tesseract);
    const auto imported = importer.load(writePDF(
        "scanned.pdf", {{"Scanned pages are read by Tesseract.", "扫描的页面也能识别。"}}, true));
    const std::string text = joinedTexts(imported);
    EXPECT_NE(text.find("Scanned pages are read by Tesseract."), std::string::npos) << text;
    // The search leaves out the final 。, so a misread full stop does not fail the test.
    EXPECT_NE(text.find("扫描的页面也能识别"), std::string::npos) << text;
}

// The length of a PDF is no reason to refuse it: pages with text are bounded by the text they
// hold. Only recognition, a second or so a page, stops at its limit, and the document says so.
TEST_F(PDFImportTest, aPdfOfThousandsOfTextPagesImportsWholeAndOnlyRecognitionIsCapped) {
    RecordingRecognizer recognizer;
    recognizer.answer = {"Recognised from the picture."};
    std::vector<std::vector<std::string>> pages;
    for (int page = 1; page <= 2001; ++page)
        pages.push_back({"Page " + std::to_string(page) + " of a long manual with its own text."});
    const auto book =
        DocumentImporter(&opener, &recognizer).load(writePDF("manual.pdf", pages, false));
    // One segment per page, so the last one must carry the text of page 2001.
    ASSERT_EQ(book.segments.size(), 2001u);
    EXPECT_EQ(book.segments.back().text, "Page 2001 of a long manual with its own text.");
    EXPECT_EQ(book.notice, std::nullopt);
    // Has to run before the scans are imported, because both imports share this recogniser. The
    // count of 1 checked later then belongs to the scans alone.
    EXPECT_TRUE(recognizer.sizes.empty());

    DocumentImporter::Limits limits;
    // With three scanned pages and a limit of 1, one page is recognised and two are left. The
    // notice must name both numbers, and the pages left out add no segments.
    limits.maxRecognizedPages = 1;
    const auto scans = DocumentImporter(&opener, &recognizer, limits)
                           .load(writePDF("scans.pdf", {{"one"}, {"two"}, {"three"}}, true));
    EXPECT_EQ(recognizer.sizes.size(), 1u);
    EXPECT_EQ(scans.segments.size(), 1u);
    EXPECT_EQ(scans.notice,
              "PDF 中需要识别的扫描页过多（超过 1 页），已识别前 1 页，其余 2 页未识别："
              "可拆分成几个文件分别打开");
}

TEST_F(PDFImportTest, aDamagedFileIsUnreadable) {
    const auto path = folder / "broken.pdf";
    // The header looks like a PDF but no objects follow, so the failure comes from the content and
    // not from the file type.
    std::ofstream(path) << "%PDF-1.7\nthis is not a real PDF body";
    DocumentImporter importer(&opener, nullptr);
    // The kind of error matters as well as its type, so the exception is caught and inspected.
    // FAIL() covers a load that returns normally.
    try {
        importer.load(path);
        FAIL();
    } catch (const DocumentImportError& error) {
        EXPECT_EQ(error.kind(), DocumentImportError::Kind::unreadable);
    }
}

} // namespace
} // namespace quillora::test
