/*
 * Checks what a reader leaves behind when a translated document is exported as Markdown, plain
 * text, PDF, subtitles or a clipboard copy. The window tests load a document through the view
 * model, wait until it is idle, pick a menu entry by its title, go through the save dialog and
 * compare the bytes on disk. The PDF test calls the writer directly and reads the result back with
 * the poppler command line tools. Canned answers keyed by a word of the source stand in for the
 * engine, so expected files can be written out literally. A process-wide file size limit provokes
 * write failures and has to be lifted before other files are written.
 */
#include "app/UI/Reader/BilingualPDFWriter.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/app/UI/Reader/ReaderWindowTestSupport.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace quillora::test {
namespace {

using app::BilingualPDFWriter::makePDF;
using BilingualMarkdown::Item;
using BilingualMarkdown::Style;
using Kind = ReaderSegment::Kind;
using RowKind = ReaderViewModel::RowState::Kind;

// Reads in binary mode, so the comparison sees the exact bytes. A file that cannot be opened gives
// an empty string, which then fails the comparison in the test instead of throwing.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The output of a poppler tool over `file`.
std::string popplerTool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    // A tool that is not installed, runs longer than 60 seconds or exits with an error gives an
    // empty string. Callers see that as missing output: pageCount turns it into -1 and pageTexts
    // into an empty list.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput().toStdString();
}

int pageCount(const std::filesystem::path& file) {
    const std::string info = popplerTool("pdfinfo", {QString::fromStdString(file.string())});
    const auto at = info.find("Pages:");
    // "Pages:" is six characters long, so the number is parsed from at + 6, and std::stoi skips
    // the padding before it. The -1 for a missing line cannot equal a real page count.
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// The text of each page, as pdftotext separates them with form feeds.
std::vector<std::string> pageTexts(const std::filesystem::path& file) {
    const std::string text =
        popplerTool("pdftotext", {QString::fromStdString(file.string()), QStringLiteral("-")});
    std::vector<std::string> pages;
    std::size_t start = 0;
    // Each form feed closes a page, so "a\fb\f" gives two pages, "a" and "b". Text after the last
    // form feed is dropped, and output without one gives no pages at all.
    for (std::size_t at; (at = text.find('\f', start)) != std::string::npos; start = at + 1)
        pages.push_back(text.substr(start, at - start));
    return pages;
}

// Without white space, so line breaks set by the layout do not matter.
std::string squeezed(std::string text) {
    // Going byte by byte does not damage Chinese text, because the bytes of a multi-byte UTF-8
    // character are never equal to a space or a newline.
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
}

// Lowers the size a file of this process may reach (writes beyond it fail with EFBIG instead of
// raising SIGXFSZ), until lifted or gone.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        set(bytes);
    }
    // The limit goes back before the signal handler does. In the other order, a write beyond the
    // limit in between could raise SIGXFSZ with its former action, which by default ends the
    // process.
    ~FileSizeLimit() {
        lift();
        std::signal(SIGXFSZ, handler_);
    }
    void set(rlim_t bytes) {
        struct rlimit limit = before_;
        // Only the soft limit changes; the hard limit keeps its saved value. An unprivileged
        // process cannot raise a lowered hard limit again, so lift() and a second set() depend on
        // this.
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &before_); }

private:
    struct rlimit before_ {};
    void (*handler_)(int) = nullptr;
};

class ReaderExportTest : public ReaderWindowFixture {
protected:
    void SetUp() override {
        ReaderWindowFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before the rest of the setup runs.
        if (IsSkipped()) return;
        // The key is a word found in the source paragraph and the list holds the pieces of its
        // translation in order: "宠" and "物" arrive as "宠物". The subtitle test relies on the split
        // for "Dogs" to catch a row that has only its first piece.
        answers = {{"Pets", {"宠", "物"}},
                   {"Cats", {"猫一天中", "大部分时间在睡觉。"}},
                   {"Dogs", {"狗喜欢", "在公园里散步。"}}};
    }

    // Loads a heading, a paragraph, a code block and another paragraph, so an export covers each
    // of these kinds. The wait is checked with EXPECT_TRUE because the ASSERT macros return
    // without a value, which a function returning a reference cannot do.
    ReaderViewModel& translated() {
        ReaderViewModel& model = open();
        model.loadText("## Pets\n\nCats sleep most of the day.\n\n```\nx = 1\n```\n\nDogs walk.");
        EXPECT_TRUE(idle(model));
        return model;
    }

    QAction* exportEntry(const QString& title) {
        for (QAction* action : controller->view()->exportMenu()->actions())
            if (action->text() == title) return action;
        return nullptr;
    }

    // Chooses the entry and saves into `file` through the save dialog.
    void exportTo(const QString& entry, const std::filesystem::path& file) {
        QAction* action = exportEntry(entry);
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller runs
        // on and its own check of the file fails as well.
        ASSERT_NE(action, nullptr) << entry.toStdString();
        action->trigger();
        QFileDialog* dialog = controller->saveDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return dialog->isVisible(); }, 10s));
        dialog->selectFile(QString::fromStdString(file.string()));
        // QFileDialog declares accept() protected while QDialog has it public. The cast only makes
        // the call compile; it is virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
        QCoreApplication::processEvents();
    }
};

TEST_F(ReaderExportTest, markdownAndTextFilesHoldTheDocumentAsShown) {
    ReaderViewModel& model = translated();
    EXPECT_EQ(model.activeEngineLabel(), "OpenAI");

    exportEntry(QStringLiteral("导出双语 Markdown…"))->trigger();
    ASSERT_NE(controller->saveDialog(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return controller->saveDialog()->isVisible(); }, 10s));
    // Pasted text brings no name with it and its heading "Pets" is not used as one, so the
    // proposal is the fallback name followed by the suffix for the bilingual style.
    EXPECT_TRUE(controller->saveDialog()->selectedFiles().value(0).endsWith(
        QStringLiteral("/对照翻译-双语.md")));
    controller->saveDialog()->reject();

    exportTo(QStringLiteral("导出双语 Markdown…"), dir.path() / "bilingual.md");
    // The code block appears once and without a quoted translation, and the pieces of each answer
    // are joined without a gap. The footnote with the engine label belongs to the Markdown
    // exports; the two text files below end with the last paragraph.
    EXPECT_EQ(readFile(dir.path() / "bilingual.md"),
              "## Pets\n\n> 宠物\n\nCats sleep most of the day.\n\n> 猫一天中大部分时间在睡觉。\n\n"
              "```\nx = 1\n```\n\nDogs walk.\n\n> 狗喜欢在公园里散步。\n\n---\n\n"
              "*由 翎澜 · 对照阅读 导出（引擎：OpenAI）*\n");
    exportTo(QStringLiteral("导出仅译文 Markdown…"), dir.path() / "translation.md");
    EXPECT_EQ(readFile(dir.path() / "translation.md"),
              "## 宠物\n\n猫一天中大部分时间在睡觉。\n\n```\nx = 1\n```\n\n狗喜欢在公园里散步。\n\n"
              "---\n\n*由 翎澜 · 对照阅读 导出（引擎：OpenAI）*\n");
    exportTo(QStringLiteral("导出双语 TXT…"), dir.path() / "bilingual.txt");
    EXPECT_EQ(readFile(dir.path() / "bilingual.txt"),
              "Pets\n宠物\n\nCats sleep most of the day.\n猫一天中大部分时间在睡觉。\n\nx = 1\n\n"
              "Dogs walk.\n狗喜欢在公园里散步。\n");
    exportTo(QStringLiteral("导出仅译文 TXT…"), dir.path() / "translation.txt");
    EXPECT_EQ(readFile(dir.path() / "translation.txt"),
              "宠物\n\n猫一天中大部分时间在睡觉。\n\nx = 1\n\n狗喜欢在公园里散步。\n");

    // The same Markdown goes to the clipboard, marked as the program's own copy.
    exportEntry(QStringLiteral("复制双语 Markdown"))->trigger();
    EXPECT_TRUE(
        pumpUntil([&] { return clipboard.text() == readFile(dir.path() / "bilingual.md"); }, 5s));

    // Seven entries and two dividers for a pasted text.
    int entries = 0;
    int dividers = 0;
    for (QAction* action : controller->view()->exportMenu()->actions())
        (action->isSeparator() ? dividers : entries) += 1;
    EXPECT_EQ(entries, 7);
    EXPECT_EQ(dividers, 2);
    QMenu* menu = controller->view()->exportMenu();
    QToolButton* button = controller->view()->exportMenuButton();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }, 5s));
    saveCapture(menu, QStringLiteral("reader-export-menu"));
    menu->hide();
}

// A document names its own export: whatever its title holds, the dialog proposes one plain
// file in the folder it opens in.
TEST_F(ReaderExportTest, theSaveDialogProposesAPlainNameInsideItsFolderWhateverTheTitle) {
    ReaderViewModel& model = open();
    // Slashes become underscores and leading dots go: "../../.config" first reads ".._.._.config"
    // and ends as "_.._.config". The title ".." has nothing left after that and falls back to the
    // default name. The 400 letters are cut to 160 before the suffix is added.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"../../.config/autostart/evil", QStringLiteral("_.._.config_autostart_evil-双语.md")},
        {"/etc/cron.d/job", QStringLiteral("_etc_cron.d_job-双语.md")},
        {"..", QStringLiteral("对照翻译-双语.md")},
        {std::string(400, 'x'), QString(160, QLatin1Char('x')) + QStringLiteral("-双语.md")},
    };
    for (const auto& [title, expected] : cases) {
        SCOPED_TRACE(title);
        DocumentImporter::ImportedDocument document;
        document.title = title;
        document.segments = {{0, Kind::paragraph(), "Cats sleep most of the day."}};
        document.source = DocumentSource::plainDocument();
        document.suggestedName = title; // as an importer that did not clean it would pass it
        model.loadDocument(std::move(document));
        ASSERT_TRUE(idle(model));
        ASSERT_TRUE(model.canExport());
        exportEntry(QStringLiteral("导出双语 Markdown…"))->trigger();
        QFileDialog* dialog = controller->saveDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return dialog->isVisible(); }, 10s));
        const QFileInfo proposed(dialog->selectedFiles().value(0));
        EXPECT_EQ(proposed.fileName(), expected);
        // File systems commonly limit a name to 255 bytes, not characters, hence the UTF-8 size.
        // The long title gives 160 + 10 = 170 bytes, since the two Chinese characters of the
        // suffix take three bytes each.
        EXPECT_LE(proposed.fileName().toUtf8().size(), 255);
        EXPECT_EQ(proposed.absolutePath(), dialog->directory().absolutePath());
        dialog->reject();
        QCoreApplication::processEvents();
    }
}

TEST_F(ReaderExportTest, aWriteThatFailsMidwayLeavesTheOldFileAndSaysSo) {
    ReaderViewModel& model = translated();
    const auto kept = dir.path() / "kept.md";
    std::ofstream(kept) << "the old export";
    // Files may grow to 4 KiB only while the export is written: it stops with EFBIG midway.
    const QByteArray big(64 * 1024, 'x');
    FileSizeLimit limit(4096);
    const auto failure = controller->writeExport(QString::fromStdString(kept.string()), big);
    // The limit holds for the whole process, so it is lifted before any assertion or later file
    // can run into it.
    limit.lift();
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_EQ(readFile(kept), "the old export");
    // The trailing dot in "kept.md." passes over the kept file itself and matches only longer
    // names built on it, such as a partly written temporary file left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("kept.md."), std::string::npos)
            << entry.path();

    // Through the dialog: the alert says so, no file is left, the reader stays as it was.
    limit.set(16);
    // The export cannot fit: "## Pets" with its blank line takes 9 bytes, "> " 2 and "宠物" 6, which
    // is already 17. The limit is lifted straight after this call, so the test depends on the
    // write happening before exportTo returns.
    exportTo(QStringLiteral("导出双语 Markdown…"), dir.path() / "new.md");
    limit.lift();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new.md"));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            alert =
                controller->window()->findChild<QMessageBox*>(QStringLiteral("readerExportFailed"));
            return alert && alert->isVisible();
        },
        10s));
    EXPECT_EQ(alert->text(), QStringLiteral("导出失败"));
    EXPECT_FALSE(alert->informativeText().isEmpty());
    alert->accept();
    EXPECT_EQ(model.phase(), ReaderViewModel::Phase::reading);
    EXPECT_TRUE(controller->view()->exportMenuButton()->isEnabled());
}

TEST_F(ReaderExportTest, pdfHoldsBothLanguagesOnPagesThatFollowOneAnother) {
    EXPECT_FALSE(makePDF(std::nullopt, {}, Style::bilingual));
    const auto titleOnly = makePDF("只有标题", {}, Style::bilingual);
    ASSERT_TRUE(titleOnly);
    EXPECT_EQ(titleOnly->pageCount, 1);

    // Filled member by member: braced temporaries of these strings set off a false
    // may-be-uninitialised warning in GCC 12 at -O3.
    std::vector<Item> items;
    const auto add = [&](std::int64_t id, Kind kind, std::string text, std::string translation) {
        Item& item = items.emplace_back();
        item.segment.id = id;
        item.segment.kind = kind;
        item.segment.text = std::move(text);
        item.translation = std::move(translation);
    };
    add(0, Kind::heading(1), "Long Report", "长篇报告");
    for (int i = 1; i <= 60; ++i) {
        add(i, Kind::paragraph(),
            "Paragraph P" + std::to_string(i) +
                " carries enough words to wrap over several lines of the column, so that "
                "the document needs more than one page of A4 paper to hold it all.",
            "第" + std::to_string(i) + "段的译文，足够长，需要在栏里换行，整篇文档要好几页纸。");
    }
    add(61, Kind::code(), "x = 1", "不应出现");
    // A translation of white space only counts as none. That is why the translation-only PDF
    // further down must still show this source text.
    add(62, Kind::paragraph(), "Untranslated tail.", " \n");
    const auto pdf = makePDF("双语报告", items, Style::bilingual);
    ASSERT_TRUE(pdf);
    ASSERT_GE(pdf->pageCount, 3);
    const auto file = dir.path() / "report.pdf";
    std::ofstream(file, std::ios::binary) << pdf->bytes.toStdString();
    EXPECT_EQ(pageCount(file), pdf->pageCount);
    // The file says nothing about its document or who made it: the title is on the page only.
    std::istringstream info(popplerTool("pdfinfo", {QString::fromStdString(file.string())}));
    for (std::string line; std::getline(info, line);)
        for (const char* field : {"Title:", "Author:", "Creator:", "Subject:", "Keywords:"})
            if (line.starts_with(field)) {
                // A label may be present as long as only spaces follow it: "Title:" with padding
                // passes, "Title:  双语报告" does not. A label that is absent passes too.
                EXPECT_EQ(line.find_first_not_of(' ', std::string_view(field).size()),
                          std::string::npos)
                    << line;
            }
    const std::vector<std::string> pages = pageTexts(file);
    ASSERT_EQ(static_cast<int>(pages.size()), pdf->pageCount);
    for (const std::string& page : pages)
        EXPECT_FALSE(squeezed(page).empty());

    // Every text once, in reading order, across the page breaks; Chinese extractable.
    std::string all;
    for (const std::string& page : pages)
        all += squeezed(page);
    std::vector<std::string> expected = {"双语报告", "LongReport", "长篇报告"};
    for (int i = 1; i <= 60; ++i) {
        // The word "carries" is part of the search text because "ParagraphP1" alone would also
        // match the start of "ParagraphP10".
        expected.push_back("ParagraphP" + std::to_string(i) + "carries");
        expected.push_back("第" + std::to_string(i) + "段的译文");
    }
    expected.push_back("x=1");
    expected.push_back("Untranslatedtail.");
    std::size_t at = 0;
    for (const std::string& text : expected) {
        const auto found = all.find(text, at);
        ASSERT_NE(found, std::string::npos) << text;
        // The next search starts behind this hit, so a text that comes too early in the document
        // is not found and the order is checked along with the presence.
        at = found + text.size();
    }
    EXPECT_EQ(all.find("不应出现"), std::string::npos);
    EXPECT_EQ(pages.front().find("第60段"), std::string::npos);
    EXPECT_NE(squeezed(pages.back()).find("Untranslatedtail."), std::string::npos);
    // A picture of the first page, to judge the look.
    popplerTool("pdftoppm", {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                             QStringLiteral("-singlefile"), QString::fromStdString(file.string()),
                             screenshotFile(QStringLiteral("reader-export-pdf"))});
    // The font travels with the file.
    EXPECT_NE(popplerTool("pdffonts", {QString::fromStdString(file.string())}).find("WenQuanYi"),
              std::string::npos);

    // Translation only: the translations and the sources that have none.
    const auto translationOnly = makePDF("双语报告", items, Style::translationOnly);
    ASSERT_TRUE(translationOnly);
    const auto second = dir.path() / "translation.pdf";
    std::ofstream(second, std::ios::binary) << translationOnly->bytes.toStdString();
    std::string text;
    for (const std::string& page : pageTexts(second))
        text += squeezed(page);
    EXPECT_EQ(text.find("ParagraphP1carries"), std::string::npos);
    EXPECT_NE(text.find("第1段的译文"), std::string::npos);
    EXPECT_NE(text.find("x=1"), std::string::npos);
    EXPECT_NE(text.find("Untranslatedtail."), std::string::npos);
}

} // namespace
} // namespace quillora::test

namespace quillora::test {
namespace {

TEST_F(ReaderExportTest, subtitlesExportInTheirOwnFormatAndOnlyFinishedRowsCount) {
    answers["Hello"] = {"你好", "。"};
    gates["Dogs"] = Gate::make();
    ReaderViewModel& model = open();
    const auto file = dir.path() / "talk.vtt";
    std::ofstream(file) << "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello there\n\n"
                           "00:00:03.000 --> 00:00:04.000\nDogs walk.\n";
    model.importDocument(file);
    // While one cue still streams and the other is done, only the done one is exported.
    ASSERT_TRUE(pumpUntil(
        [&] {
            // Waiting for exactly the first piece of the second answer proves that this row is in
            // the middle of streaming, held by its gate. The checks below need that state, so the
            // gate opens only after them.
            return model.rows().size() == 2 && model.rows()[0].state.kind == RowKind::done &&
                   model.rows()[1].translation == "狗喜欢";
        },
        20s));
    EXPECT_TRUE(model.canExport());
    const auto items = model.exportItems();
    EXPECT_EQ(items[0].translation, std::optional<std::string>("你好。"));
    EXPECT_EQ(items[1].translation, std::nullopt);
    const auto halfway = model.exportSubtitle(SubtitleDocument::Style::bilingual);
    ASSERT_TRUE(halfway);
    EXPECT_EQ(halfway->fileExtension, "vtt");
    EXPECT_EQ(halfway->text.find("狗喜欢"), std::string::npos);
    gates["Dogs"]->open();
    ASSERT_TRUE(idle(model));

    exportEntry(QStringLiteral("导出双语字幕…"))->trigger();
    ASSERT_TRUE(pumpUntil([&] { return controller->saveDialog()->isVisible(); }, 10s));
    EXPECT_TRUE(controller->saveDialog()->selectedFiles().value(0).endsWith(
        QString::fromStdString("/" + model.suggestedExportName() + "-双语.vtt")));
    controller->saveDialog()->reject();
    exportTo(QStringLiteral("导出双语字幕…"), dir.path() / "out.vtt");
    EXPECT_EQ(readFile(dir.path() / "out.vtt"),
              model.exportSubtitle(SubtitleDocument::Style::bilingual)->text);
    EXPECT_NE(readFile(dir.path() / "out.vtt").find("Dogs walk.\n狗喜欢在公园里散步。"),
              std::string::npos);

    // A file read while privacy mode is on carries the badge; pasted text never does.
    struct PrivacyOn {
        PrivacyOn() { PrivacyGuard::shared().setPrivacyMode(true); }
        // The guard is shared by the whole process. Resetting it in a destructor keeps privacy
        // mode from reaching later tests, even when an assertion leaves this one early.
        ~PrivacyOn() { PrivacyGuard::shared().setPrivacyMode(false); }
    } privacy;
    model.refreshEngineOptions();
    EXPECT_TRUE(controller->view()->privacyBadge()->isVisible());
    model.loadText("Cats sleep most of the day.");
    EXPECT_FALSE(controller->view()->privacyBadge()->isVisible());
    model.cancelTranslation();
}

TEST_F(ReaderExportTest, aDocumentWhoseRowsAllFailedHasNothingToExport) {
    failuresLeft = {{"Cats", 5}, {"Dogs", 5}};
    ReaderViewModel& model = open();
    model.loadText("Cats sleep.\n\nDogs walk.");
    ASSERT_TRUE(idle(model));
    // One finished row of two was enough in the subtitle test; here no row finished, so the model
    // refuses to export and the button is disabled.
    EXPECT_FALSE(model.canExport());
    EXPECT_FALSE(controller->view()->exportMenuButton()->isEnabled());
}

} // namespace
} // namespace quillora::test
