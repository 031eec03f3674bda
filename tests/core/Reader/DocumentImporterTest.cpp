/*
 * Runs the importer on real files in a temporary folder, with fakes for opening PDFs and
 * recognising text. A test writes a file, sets the fakes' pages and lines, loads it and checks the
 * segments, names and notice, or the error thrown. For a scanned page, the fake PDF puts the page
 * index into the first byte of its bitmap, and the fake recogniser uses that byte to look up its
 * lines. The importer is given the addresses of both fakes, so changing them between loads changes
 * what the next load sees.
 */
#include "core/Reader/DocumentImporter.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Providers/TextRecognizer.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "core/Reader/PDFDocument.hpp"
#include "tests/core/Reader/EPUBTestBooks.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>

namespace quillora::test {
namespace {

using namespace std::string_literals;

// Pages given as their text layers; drawing gives a small bitmap that carries the page index.
class FakePDF final : public PDFDocument {
public:
    FakePDF(std::vector<std::string> pages, std::function<void(int)> onPage)
        : pages_(std::move(pages)), onPage_(std::move(onPage)) {}
    int pageCount() const override { return static_cast<int>(pages_.size()); }
    std::string pageText(int index) const override {
        // The hook runs before the text is returned, which lets a test request a stop while a page
        // is being read.
        if (onPage_) onPage_(index);
        return pages_.at(static_cast<std::size_t>(index));
    }
    Size pageSize(int) const override { return {595, 842}; }
    std::optional<Bitmap> renderPage(int index, double dotsPerInch) const override {
        lastDotsPerInch = dotsPerInch;
        Bitmap bitmap(2, 2);
        // The index has to fit in one byte: page 256 would look like page 0. Tests that rely on
        // recognised text therefore keep to fewer pages than that.
        bitmap.pixels[0] = static_cast<std::uint8_t>(index);
        return bitmap;
    }
    mutable double lastDotsPerInch = 0;

private:
    std::vector<std::string> pages_;
    std::function<void(int)> onPage_;
};

class FakeOpener final : public PDFOpener {
public:
    std::vector<std::string> pages;
    std::function<void(int)> onPage;
    bool damaged = false;
    std::unique_ptr<PDFDocument> open(const std::filesystem::path&) const override {
        // A null document is how an opener reports a file it cannot open; the importer turns it
        // into its "cannot be read" error.
        if (damaged) return nullptr;
        // Each document gets its own copy of the pages and hook, so later changes to the opener
        // affect only documents opened afterwards.
        return std::make_unique<FakePDF>(pages, onPage);
    }
};

// Recognises page n of a fake PDF as the text given for n (nothing when none is given).
class FakeRecognizer final : public TextRecognizer {
public:
    std::map<int, std::vector<std::string>> linesByPage;
    // Mutable because recognize is const, and atomic so that the count holds if calls come from
    // several threads.
    mutable std::atomic<int> calls{0};
    OCRResult recognize(const Bitmap& image, const std::optional<std::string>&, bool,
                        std::stop_token) const override {
        ++calls;
        OCRResult result;
        result.engine = "vision";
        const int page = image.pixels.empty() ? -1 : image.pixels[0];
        // Lines are stacked by falling y: the first box starts at 0.85 and the second at 0.79.
        // With a height of 0.05 that leaves a gap of 0.01, so the boxes do not overlap and their
        // order is clear.
        double top = 0.9;
        const auto found = linesByPage.find(page);
        // A page without an entry gives a result with no lines, which stands for a scan where
        // nothing could be read.
        if (found == linesByPage.end()) return result;
        for (const auto& text : found->second) {
            result.lines.push_back(
                {text, Rect(0.1, top - 0.05, 0.8, 0.05), 0.9, std::nullopt, std::nullopt});
            top -= 0.06;
        }
        return result;
    }
    std::optional<std::string>
    missingLanguageData(const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};

class DocumentImporterTest : public ::testing::Test {
protected:
    TempDir folder{"quillora-import-test"};
    FakeOpener opener;
    FakeRecognizer recognizer;
    // Declared after the two fakes because it is built from their addresses, and members are
    // constructed in order of declaration.
    DocumentImporter importer{&opener, &recognizer};

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = folder / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone loads it. Binary mode keeps the bytes as given, which the
        // encoding tests depend on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    DocumentImportError importError(const std::filesystem::path& path) {
        return importError(importer, path);
    }
    DocumentImportError importError(const DocumentImporter& with,
                                    const std::filesystem::path& path) {
        // Only import errors are caught; another exception passes through and fails the test by
        // itself.
        try {
            with.load(path);
        } catch (const DocumentImportError& error) {
            return error;
        }
        ADD_FAILURE() << "expected an import error for " << path;
        // Reached only after the failure has been recorded; it gives the caller a value to go on
        // with.
        return DocumentImportError::unreadable();
    }
};

TEST_F(DocumentImporterTest, textFilesByExtensionAndTheirErrors) {
    // The extension is matched whatever its case, and a leading "# " makes a heading even in a
    // .txt file.
    const auto notes = importer.load(write("notes.TXT", "# Title\nBody text."));
    EXPECT_EQ(notes.title, "notes");
    EXPECT_EQ(notes.suggestedName, "notes");
    EXPECT_EQ(notes.source, DocumentSource::plainDocument());
    ASSERT_EQ(notes.segments.size(), 2u);
    EXPECT_EQ(notes.segments[0].kind, ReaderSegment::Kind::heading(1));

    EXPECT_EQ(importError(write("notes.docx", "x")).message(),
              "暂不支持 .docx 文件（当前支持 PDF / EPUB / SRT / VTT / TXT / Markdown）");
    // A name without a dot has no extension, so the message shows the whole name in its place.
    EXPECT_EQ(importError(write("README", "x")).message(),
              "暂不支持 .README 文件（当前支持 PDF / EPUB / SRT / VTT / TXT / Markdown）");
    // White space alone counts as an empty document, not as an unreadable one.
    EXPECT_EQ(importError(write("blank.md", "\n \n\t\n")).kind(),
              DocumentImportError::Kind::emptyDocument);
    EXPECT_EQ(importError(folder / "missing.txt").message(),
              "无法读取该文件（可能已损坏或无权限）");
    EXPECT_EQ(DocumentImporter::supportedExtensions().size(), 8u);
}

TEST_F(DocumentImporterTest, textDecodingPrefersMarksUTF8ThenChineseEncodings) {
    const std::string gbk =
        "\xD5\xE2\xCA\xC7\xD2\xBB\xB6\xCE\xD6\xD0\xCE\xC4\xA1\xA3"; // 这是一段中文。
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // The rows follow the order in which encodings are tried: byte order marks and UTF-8 first,
    // then GB 18030, then the lossy last step. In the UTF-16 row the bytes D9 8F are read low byte
    // first as U+8FD9, which is 这.
    const std::vector<Case> cases = {
        {"UTF-8 Chinese stays UTF-8", "这是一段中文。", "这是一段中文。"},
        {"GBK decodes as GB 18030", gbk, "这是一段中文。"},
        {"UTF-16 LE with mark", "\xFF\xFE\xD9\x8F\x2F\x66"s, "这是"},
        {"UTF-8 mark removed", "\xEF\xBB\xBFhello", "hello"},
        // Valid GB 18030 whose characters are not CJK (an ideographic full stop among ASCII)
        // goes on to the web decoder and its lossy UTF-8.
        {"few CJK characters go on to the last step", std::string(60, 'a') + "\xA1\xA3",
         std::string(60, 'a') + "\uFFFD\uFFFD"},
        {"invalid in GB 18030 too", "caf\xE9 au lait", "caf\uFFFD au lait"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentImporter::decodeDocumentText(c.bytes), c.text) << c.what;
    // The same bytes go through a file once, to show that loading uses this decoding too.
    const auto imported = importer.load(write("chinese.txt", gbk));
    EXPECT_EQ(imported.segments.at(0).text, "这是一段中文。");
}

TEST_F(DocumentImporterTest, subtitlesKeepTheirDocument) {
    // The parsed subtitle document travels with the import beside the segments, so its format and
    // cues stay available. One cue gives one segment.
    const auto imported =
        importer.load(write("clip.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n"));
    EXPECT_EQ(imported.source.kind, DocumentSource::Kind::subtitle);
    ASSERT_TRUE(imported.source.subtitle);
    EXPECT_EQ(imported.source.subtitle->format(), SubtitleDocument::Format::srt);
    EXPECT_EQ(imported.segments.size(), 1u);
    // A header without cues is a valid file but holds nothing to read.
    EXPECT_EQ(importError(write("empty.vtt", "WEBVTT\n")).kind(),
              DocumentImportError::Kind::emptyDocument);
}

TEST_F(DocumentImporterTest, pdfPagesWithoutTextAreRecognised) {
    // The two lengths lie on either side of the threshold: 20 characters are enough for a page to
    // keep its own text, while 19 send it to recognition.
    const std::string nineteen(19, 'n'), twenty(20, 't');
    opener.pages = {twenty, nineteen, "", "   "};
    recognizer.linesByPage = {{1, {"recognised heading"}}, {3, {"第一行", "第二行"}}};
    const auto imported = importer.load(write("scan.pdf", "%PDF"));
    std::vector<std::string> texts;
    for (const auto& s : imported.segments)
        texts.push_back(s.text);
    // Page 0 is used as it is; page 1's 19 characters are replaced by what was recognised;
    // page 2 gives nothing; page 3's lines join as one CJK paragraph.
    EXPECT_EQ(texts, (std::vector<std::string>{twenty, "recognised heading", "第一行第二行"}));
    // Pages 1, 2 and 3 were tried, including the one holding only blanks; page 0 was not.
    EXPECT_EQ(recognizer.calls.load(), 3);
    EXPECT_EQ(imported.title, "scan");

    // Nothing recognised: the page's own short text stands.
    recognizer.linesByPage.clear();
    opener.pages = {nineteen};
    EXPECT_EQ(importer.load(write("short.pdf", "%PDF")).segments.at(0).text, nineteen);

    opener.pages = {"", " "};
    EXPECT_EQ(importError(write("blank.pdf", "%PDF")).kind(),
              DocumentImportError::Kind::emptyDocument);
    // The flag stays set from here on, so this check comes last.
    opener.damaged = true;
    EXPECT_EQ(importError(write("broken.pdf", "x")).message(),
              "无法读取该文件（可能已损坏或无权限）");
}

TEST_F(DocumentImporterTest, cancellingStopsBetweenPdfPages) {
    std::stop_source stop;
    std::vector<int> read;
    // Thirty characters a page are enough to keep recognition out of this test.
    opener.pages = std::vector<std::string>(5, std::string(30, 'p'));
    opener.onPage = [&](int page) {
        read.push_back(page);
        if (page == 1) stop.request_stop();
    };
    EXPECT_THROW(importer.load(write("long.pdf", "%PDF"), stop.get_token()), CancellationError);
    // The stop arrives while page 1 is being read. That page is still finished, but page 2 is not
    // started, so the token is looked at between pages.
    EXPECT_EQ(read, (std::vector<int>{0, 1}));
}

TEST_F(DocumentImporterTest, epubBooksImportWithTheirTitleOrTheFileName) {
    const std::string prose = "<p>This chapter holds more than forty characters of prose.</p>";
    writeArchive(folder / "Book One.epub",
                 {{"META-INF/container.xml", containerXML("content.opf")},
                  {"content.opf", packageXML("", {{"c", "ch.xhtml"}}, {"c"})},
                  {"ch.xhtml", chapter(prose)}});
    // The package has an empty title, so the file name without its extension takes its place.
    const auto untitled = importer.load(folder / "Book One.epub");
    EXPECT_EQ(untitled.title, "Book One");
    EXPECT_EQ(untitled.suggestedName, "Book One");
    writeArchive(folder / "b.epub",
                 {{"META-INF/container.xml", containerXML("content.opf")},
                  {"content.opf", packageXML("书名", {{"c", "ch.xhtml"}}, {"c"})},
                  {"ch.xhtml", chapter(prose)}});
    EXPECT_EQ(importer.load(folder / "b.epub").suggestedName, "书名");

    writeArchive(folder / "nocontainer.epub", {{"ch.xhtml", chapter(prose)}});
    // An archive that opens but lacks the container entry is reported as having no text; the
    // unpacking error is kept for files that are not archives at all, as below.
    EXPECT_EQ(importError(folder / "nocontainer.epub").message(), "文档里没有可翻译的文本内容");
    EXPECT_EQ(importError(write("damaged.epub", "not a zip")).message(),
              "EPUB 解包失败（文件可能损坏或带 DRM）");
}

// What an import may produce is bounded by the text it yields, not by the file's size: small
// files that expand, spines that repeat, and PDFs of many pages of text or of scans.
TEST_F(DocumentImporterTest, importsStopAtTheirTextLimit) {
    DocumentImporter::Limits limits;
    limits.maxTextBytes = 4096;
    const DocumentImporter small(&opener, &recognizer, limits);
    const std::string tooLong = "文档正文过长（超过 4 KiB），已停止导入：可拆分成几个文件分别打开";

    const std::string paragraph = "A line of ordinary prose to fill the document.\n\n";
    std::string withinText;
    // Fills up to the limit without passing it: 85 paragraphs of 48 bytes make 4080, and a further
    // one would give 4128. Doubled, the text is clearly too long.
    while (withinText.size() + paragraph.size() <= 4096)
        withinText += paragraph;
    std::string cue;
    // The spoken lines alone are only 200 × 15 = 3000 bytes and would fit. With their numbers and
    // timings the cues come to 10090 bytes, so the refusal shows that those count as well.
    for (int i = 0; i < 200; ++i)
        cue += std::to_string(i) + "\n00:00:01,000 --> 00:00:02,000\nA subtitle line\n\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : std::vector<Case>{{"long.txt", withinText + withinText},
                                           {"long.md", std::string(5000, 'x')},
                                           {"long.srt", cue},
                                           {"long.vtt", "WEBVTT\n\n" + cue}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importError(small, write(c.name, c.bytes)).message(), tooLong);
        EXPECT_NO_THROW(importer.load(write(c.name, c.bytes))); // the usual limits take it
    }
    EXPECT_NO_THROW(small.load(write("within.txt", withinText)));
    // UTF-16 takes more bytes than the text it holds: judged by the decoded text.
    std::string utf16 = "\xFF\xFE";
    // Adding a zero byte to each ASCII character makes it UTF-16 with the low byte first. The file
    // is 6002 bytes long, over the limit, but decodes to 3000.
    for (char c : withinText.substr(0, 3000))
        utf16 += std::string{c, '\0'};
    EXPECT_NO_THROW(small.load(write("wide.txt", utf16)));

    // The text of the pages is what counts, read or recognised.
    opener.pages = std::vector<std::string>(50, std::string(200, 'p'));
    // 50 pages of 200 characters make 10000 bytes, although the file on disk holds only four.
    EXPECT_EQ(importError(small, write("text.pdf", "%PDF")).message(), tooLong);
    opener.pages = std::vector<std::string>(50, "");
    // Here the text layers are empty and 50 × 100 = 5000 bytes come from recognition alone.
    for (int page = 0; page < 50; ++page)
        recognizer.linesByPage[page] = {std::string(100, 'r')};
    EXPECT_EQ(importError(small, write("scans.pdf", "%PDF")).message(), tooLong);

    // An EPUB of many chapters, each small, adds up to too much text; so does a spine that lists
    // one chapter a thousand times, whose repeats count as often as they are listed.
    const std::string chapterText = "<p>" + std::string(1000, 'e') + "</p>";
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<std::string> spine;
    std::vector<ArchiveEntry> entries = {{"META-INF/container.xml", containerXML("c.opf")}};
    // Each chapter holds 1000 characters of text and fits by itself; the five together pass 4096.
    for (int i = 0; i < 5; ++i) {
        items.push_back({"c" + std::to_string(i), "ch" + std::to_string(i) + ".xhtml"});
        spine.push_back("c" + std::to_string(i));
        entries.push_back({"ch" + std::to_string(i) + ".xhtml", chapter(chapterText)});
    }
    // The package entry goes in last so that the steps below can replace it through entries.back()
    // and keep the chapters.
    entries.push_back({"c.opf", packageXML("Many", items, spine)});
    writeArchive(folder / "many.epub", entries);
    EXPECT_EQ(importError(small, folder / "many.epub").message(), tooLong);
    entries.back() = {"c.opf", packageXML("Again", items, std::vector<std::string>(1000, "c0"))};
    writeArchive(folder / "again.epub", entries);
    EXPECT_EQ(importError(small, folder / "again.epub").message(), tooLong);
    entries.back() = {"c.opf", packageXML("Twice", items, {"c0", "c0"})};
    writeArchive(folder / "twice.epub", entries);
    // Listing a chapter twice is allowed while the total fits: about 2000 bytes here, and the
    // repeat gives a segment of its own.
    EXPECT_EQ(small.load(folder / "twice.epub").segments.size(), 2u);
}

// A PDF is not refused for its length: thousands of pages of text import whole. What is
// bounded is recognition, which costs a second or so a page: pages without text past the limit
// are not drawn, keep their own short text, and the document's notice says how many were left.
TEST_F(DocumentImporterTest, aLongPdfImportsWholeAndOnlyRecognitionStopsAtItsLimit) {
    opener.pages.clear();
    // Each page's text is longer than 20 characters, so none of the 4001 pages needs recognition.
    for (int page = 0; page < 4001; ++page)
        opener.pages.push_back("Page " + std::to_string(page) + " holds a line of real text.");
    const auto book = importer.load(write("book.pdf", "%PDF"));
    ASSERT_EQ(book.segments.size(), 4001u);
    EXPECT_EQ(book.segments.back().text, opener.pages.back());
    EXPECT_EQ(book.notice, std::nullopt);
    EXPECT_EQ(recognizer.calls.load(), 0);

    DocumentImporter::Limits limits;
    limits.maxRecognizedPages = 3;
    const DocumentImporter capped(&opener, &recognizer, limits);
    const std::string text = "A page with a text layer of its own.";
    // All eight pages have text ready, so recognising one page too many would show up in the
    // result.
    for (int page = 0; page < 8; ++page)
        recognizer.linesByPage[page] = {"scan " + std::to_string(page)};
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        std::vector<std::string> texts;
        std::optional<std::string> notice;
    };
    // The first row has three scans, pages 0, 2 and 3, which is exactly the limit. The second has
    // six: pages 0, 2 and 3 are recognised, page 4 keeps "short", and pages 5 and 6 are empty and
    // give no segment. The notice counts those last three.
    const std::vector<Case> cases = {
        {"as many scans as the limit",
         {"", text, "", ""},
         {"scan 0", text, "scan 2", "scan 3"},
         std::nullopt},
        {"scans past the limit",
         {"", text, "", "", "short", "", ""},
         {"scan 0", text, "scan 2", "scan 3", "short"},
         "PDF 中需要识别的扫描页过多（超过 3 页），已识别前 3 页，其余 3 页未识别：可拆分成几个文件"
         "分别打开"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter adds up over loads, so it starts again for each case.
        recognizer.calls = 0;
        opener.pages = c.pages;
        const auto imported = capped.load(write("scans.pdf", "%PDF"));
        std::vector<std::string> texts;
        for (const auto& segment : imported.segments)
            texts.push_back(segment.text);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(imported.notice, c.notice);
        // Both cases stop at three calls: the pages past the limit are not even tried.
        EXPECT_EQ(recognizer.calls.load(), 3);
    }
}

// A title from the document itself becomes one plain file name for the export.
TEST_F(DocumentImporterTest, aBooksTitleIsProposedAsAPlainFileName) {
    const std::string prose = "<p>This chapter holds more than forty characters of prose.</p>";
    writeArchive(folder / "t.epub", {{"META-INF/container.xml", containerXML("content.opf")},
                                     {"content.opf", packageXML("../../.config/autostart/x",
                                                                {{"c", "ch.xhtml"}}, {"c"})},
                                     {"ch.xhtml", chapter(prose)}});
    const auto book = importer.load(folder / "t.epub");
    EXPECT_EQ(book.title, "../../.config/autostart/x"); // shown as it is
    // Each slash becomes an underscore, giving ".._.._.config_autostart_x", and the leading dots
    // are dropped. The result can neither name another folder nor be a hidden file.
    EXPECT_EQ(book.suggestedName, "_.._.config_autostart_x");
    // A name taken from the file loses its leading dot in the same way.
    EXPECT_EQ(importer.load(write(".hidden notes.txt", "Some text.")).suggestedName,
              "hidden notes");
}

} // namespace
} // namespace quillora::test
