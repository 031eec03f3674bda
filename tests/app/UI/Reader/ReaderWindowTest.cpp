/*
 * Drives the reader window through its widgets and controller: text, dropped files, a file chosen
 * in the dialog or an address goes in, a ReaderViewModel turns it into rows, and the tests check
 * rows, labels, settings and recorded requests. The derived fixture scripts the chat answers by a
 * word of the source, so a test slows or fails one paragraph by putting its word into gates or
 * failuresLeft. Those entries must exist before the text is started, since the server reads them
 * while it answers. Reaching the reading phase means that rows exist, not that they are
 * translated; idle() has to come before checks on finished text.
 */
#include "app/UI/Components/SegmentedControl.hpp"
#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Reader/ReaderWindowTestSupport.hpp"
#include "tests/core/Reader/EPUBTestBooks.hpp"

#include <QFileDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <fstream>

namespace quillora::test {
namespace {

using RowKind = ReaderViewModel::RowState::Kind;

// Five blocks that become rows 0 to 4: heading, Cats, Dogs, code, Birds. The four prose blocks
// hold one key of answers apiece and the code block holds none. Keep the keys distinct between
// blocks, because chatReply takes the first key it finds in the request.
const QString article = QStringLiteral("# Reading notes\n\n"
                                       "Cats sleep most of the day.\n\n"
                                       "Dogs like long walks in the park.\n\n"
                                       "```\nprint('code stays')\n```\n\n"
                                       "Birds sing before sunrise.");

class ReaderWindowTest : public ReaderWindowFixture {
protected:
    void SetUp() override {
        ReaderWindowFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to ask before
        // it goes on.
        if (IsSkipped()) return;
        // The two halves are sent as separate stream chunks and joined by the reader: "猫一天中" and
        // "大部分时间在睡觉。" make one sentence. They are filled in before a window is open, when no
        // request can be reading the map.
        answers = {{"Reading", {"阅读", "笔记"}},
                   {"Cats", {"猫一天中", "大部分时间在睡觉。"}},
                   {"Dogs", {"狗喜欢", "在公园里长时间散步。"}},
                   {"Birds", {"鸟儿在", "日出前歌唱。"}}};
    }

    // Pastes the article into the input and starts it with Ctrl+Return.
    ReaderViewModel& readArticle() {
        ReaderViewModel& model = open();
        input()->editor()->setFocus();
        input()->editor()->insertPlainText(article);
        QTest::keyClick(input()->editor(), Qt::Key_Return, Qt::ControlModifier);
        // EXPECT and not ASSERT, since ASSERT returns void and this function returns a reference.
        // On return the rows may still be translating, so callers follow up with idle().
        EXPECT_TRUE(
            pumpUntil([&] { return model.phase() == ReaderViewModel::Phase::reading; }, 30s));
        return model;
    }
};

TEST_F(ReaderWindowTest, pastedTextStreamsIntoRowsThatFollowLayoutAndFontSize) {
    // Registered before the text starts: chatReply looks the gate up when it builds the reply, and
    // a later entry would come too late to hold the row.
    gates["Birds"] = Gate::make();
    ReaderViewModel& model = open();
    QWidget* window = controller->window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("翎澜 · 对照阅读"));
    EXPECT_EQ(window->minimumSize(), QSize(620, 420));
    EXPECT_EQ(controller->view()->headerTitle(), QStringLiteral("对照阅读"));
    EXPECT_FALSE(input()->startButton()->isEnabled());
    EXPECT_EQ(input()->editor()->placeholderText(),
              QStringLiteral("粘贴整篇长文、输入网页链接，或拖入 PDF / EPUB / 字幕文件…"));
    saveCapture(window, QStringLiteral("reader-input"));
    // Only blanks: still nothing to start.
    input()->editor()->insertPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(input()->startButton()->isEnabled());
    // Takes the blanks out again, so that the draft below is the article alone.
    input()->editor()->clear();

    input()->editor()->insertPlainText(article);
    EXPECT_TRUE(input()->startButton()->isEnabled());
    QTest::keyClick(input()->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == ReaderViewModel::Phase::reading; }, 30s));
    // The code block gets a row of its own although it is never translated: one heading, three
    // paragraphs and one code block.
    ASSERT_EQ(model.rows().size(), 5u);

    // The held row shows what has arrived so far with the typing cursor.
    ASSERT_TRUE(pumpUntil(
        [&] { return model.rows()[4].translation == "鸟儿在" && model.progress().done == 3; },
        20s));
    // By now the heading, Cats and Dogs are done and Birds waits at its gate after the first
    // chunk. The row is checked for null because builtRow gives null for a row that has not been
    // built.
    ReaderSegmentRow* held = document()->builtRow(4);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(labelTexts(held).contains(QStringLiteral("鸟儿在 ▍")))
        << labelTexts(held).join('|').toStdString();
    EXPECT_TRUE(controller->view()->progressLabel()->isVisible());
    // The total is 4 and not 5, as the skipped code row does not count towards progress.
    EXPECT_EQ(controller->view()->progressLabel()->text(), QStringLiteral("3/4"));
    // Lets the second chunk and the end of the stream through, which finishes the last row and so
    // the run.
    gates["Birds"]->open();
    ASSERT_TRUE(idle(model));
    // The fourth entry is empty because the code row keeps no translation.
    EXPECT_EQ(translations(),
              (std::vector<std::string>{"阅读笔记", "猫一天中大部分时间在睡觉。",
                                        "狗喜欢在公园里长时间散步。", "", "鸟儿在日出前歌唱。"}));
    EXPECT_EQ(model.rows()[3].state.kind, RowKind::skipped);
    EXPECT_FALSE(controller->view()->progressLabel()->isVisible());
    EXPECT_TRUE(controller->view()->exportMenuButton()->isEnabled());
    // The order matters here: stacked shows the source above its translation, and labelTexts
    // leaves out hidden and empty labels.
    const QStringList stacked = labelTexts(document()->builtRow(1));
    EXPECT_EQ(stacked, (QStringList{QStringLiteral("Cats sleep most of the day."),
                                    QStringLiteral("猫一天中大部分时间在睡觉。")}));
    expectLooksRight(*window, controller->view()->exportMenu()->actions(),
                     QStringLiteral("reader-stacked"));
    // The scroll bar stays in view beside the rows, also over this short document.
    EXPECT_TRUE(document()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(app::OverlayScrollers::isOverlaid(document()));
    saveCapture(window, QStringLiteral("reader-stacked"));

    // Side by side: the source turns primary; translation only: the source goes.
    controller->view()->layoutPicker()->segment(1)->click();
    EXPECT_EQ(model.layout(), ReaderLayout::sideBySide);
    // The choice has to reach the stored settings as well as the open model.
    EXPECT_EQ(settings.readerLayout(), ReaderLayout::sideBySide);
    // Looked up again after the layout change, so the test does not rely on a row widget surviving
    // the switch.
    ReaderSegmentRow* row = document()->builtRow(1);
    ASSERT_NE(row, nullptr);
    auto* source = row->findChild<QLabel*>(QStringLiteral("readerSource"));
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(app::tone::toneOf(source).has_value());
    saveCapture(window, QStringLiteral("reader-side-by-side"));
    controller->view()->layoutPicker()->segment(2)->click();
    EXPECT_EQ(labelTexts(document()->builtRow(1)),
              QStringList{QStringLiteral("猫一天中大部分时间在睡觉。")});

    // Font sizes stop at 20 and 11; a level-1 heading is six points larger.
    auto* larger = window->findChild<QToolButton*>(QStringLiteral("readerFontLarger"));
    auto* smaller = window->findChild<QToolButton*>(QStringLiteral("readerFontSmaller"));
    // Twelve clicks are enough from any starting size: even at one point a click, 11 to 20 takes
    // nine. The extra clicks prove that the size stops at the limit.
    for (int i = 0; i < 12; ++i)
        larger->click();
    EXPECT_EQ(model.fontSize(), 20);
    auto* heading =
        document()->builtRow(0)->findChild<QLabel*>(QStringLiteral("readerTranslation"));
    ASSERT_NE(heading, nullptr);
    // Body size 20 plus 6 for the level-1 heading gives 26.
    EXPECT_EQ(heading->font().pointSizeF(), 26);
    for (int i = 0; i < 12; ++i)
        smaller->click();
    EXPECT_EQ(model.fontSize(), 11);
    // The size is stored too, and after twelve clicks down it rests on the lower limit.
    EXPECT_EQ(settings.readerFontSize(), 11);
}

// Hovering a failed row at the window's smallest size, in each layout: its actions bar lies
// wholly inside what the window shows of the row and leaves the row's retry button free.
TEST_F(ReaderWindowTest, theHoverBarStaysInsideTheWindowAndOffTheRetryButton) {
    // The first request for this paragraph gets a 500 and nobody presses retry here, so row 2
    // stays failed through the three layouts.
    failuresLeft["Dogs"] = 1;
    ReaderViewModel& model = readArticle();
    ASSERT_TRUE(idle(model));
    QWidget* window = controller->window();
    window->resize(window->minimumSize());
    // Moves the pointer on the screen instead of calling setHovered(), so the bar appears through
    // the row's own reaction to being entered.
    XTestPointer pointer;
    for (ReaderLayout layout :
         {ReaderLayout::sideBySide, ReaderLayout::stacked, ReaderLayout::translationOnly}) {
        SCOPED_TRACE(std::string(toRaw(layout)));
        model.setLayout(layout);
        ReaderSegmentRow* row = nullptr;
        // Looks the row up on every turn, since right after setLayout it may be missing or still
        // lack its retry button. The lambda assigns row, so the code below works with the last
        // widget found.
        ASSERT_TRUE(pumpUntil([&] {
            row = document()->builtRow(2);
            return row && row->findChild<QPushButton*>(QStringLiteral("readerRowRetry"));
        }));
        auto* retry = row->findChild<QPushButton*>(QStringLiteral("readerRowRetry"));
        // Climbs to the nearest enclosing scroll area and brings the row into view. In a window
        // this low the third row may lie below the visible part, where the pointer could not reach
        // it. The break keeps outer scroll areas untouched.
        for (QWidget* up = row->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(row, 0, 0);
                break;
            }
        // A condition that is never true makes this a plain 200 ms run of the event loop; its
        // false result is expected and ignored.
        pumpUntil([] { return false; }, 200ms); // laid out at the new width
        // Global coordinates, because the pointer moves on the screen: 20 pixels in from the row's
        // left edge, at half its height.
        const QPoint inRow = row->mapToGlobal(QPoint(20, row->height() / 2));
        pointer.moveTo(inRow.x(), inRow.y());
        ASSERT_TRUE(pumpUntil([&] { return row->hoverBar()->isVisible(); }));
        // The bar, the button, the window and the visible part of the row are all brought into
        // global coordinates, as rectangles from different widgets cannot be compared otherwise.
        const QRect bar(row->hoverBar()->mapToGlobal(QPoint(0, 0)), row->hoverBar()->size());
        const QRect button(retry->mapToGlobal(QPoint(0, 0)), retry->size());
        EXPECT_FALSE(bar.intersects(button)) << "the bar covers 重试";
        const QRect shown(window->mapToGlobal(QPoint(0, 0)), window->size());
        EXPECT_TRUE(shown.contains(bar)) << "the bar runs past the window's edge";
        // visibleRegion is in the row's own coordinates and leaves out what its ancestors clip,
        // hence the translation. The window check above would miss a bar that lies inside the
        // window but past the edge of the scroll area.
        const QRect rowShown =
            row->visibleRegion().boundingRect().translated(row->mapToGlobal(QPoint(0, 0)));
        EXPECT_GE(bar.left(), rowShown.left()) << "the bar is cut off";
        EXPECT_LE(bar.right(), rowShown.right()) << "the bar is cut off";
        if (layout == ReaderLayout::sideBySide)
            saveCapture(window, QStringLiteral("reader-hover-bar-failed-row"));
        // Leaves the window so the next layout starts with the bar hidden; otherwise its wait
        // could pass on a bar left over from this one. With the window's left edge at 100 the
        // pointer goes to 95; with it at 3, where 3 - 5 is not above 0, it goes 5 past the right
        // edge instead.
        pointer.moveTo(shown.left() - 5 > 0 ? shown.left() - 5 : shown.right() + 5, shown.top());
        pumpUntil([&] { return !row->hoverBar()->isVisible(); });
    }
}

TEST_F(ReaderWindowTest, aFailedRowRetriesAndOneRowGoesToAnotherEngine) {
    // One failure only: the first request for Dogs gets a 500, and the retry below finds the
    // counter at 0 and is answered normally.
    failuresLeft["Dogs"] = 1;
    ReaderViewModel& model = readArticle();
    ASSERT_TRUE(idle(model));
    ASSERT_EQ(model.rows()[2].state.kind, RowKind::failed);
    EXPECT_TRUE(model.rows()[2].state.canRetry);
    ReaderSegmentRow* failed = document()->builtRow(2);
    ASSERT_NE(failed, nullptr);
    auto* retry = failed->findChild<QPushButton*>(QStringLiteral("readerRowRetry"));
    ASSERT_NE(retry, nullptr);
    // The window's own retry button, apart from the one in the row; it shows while a failed row
    // remains and goes once that row is done.
    auto* retryUnfinished =
        controller->window()->findChild<QToolButton*>(QStringLiteral("readerRetryUnfinished"));
    EXPECT_TRUE(retryUnfinished->isVisible());
    saveCapture(controller->window(), QStringLiteral("reader-failed-row"));
    retry->click();
    ASSERT_TRUE(pumpUntil([&] { return model.rows()[2].state.kind == RowKind::done; }, 20s));
    EXPECT_EQ(model.rows()[2].translation, "狗喜欢在公园里长时间散步。");
    EXPECT_FALSE(retryUnfinished->isVisible());

    // The hover bar: copy the translation, then DeepL for this one row only.
    ReaderSegmentRow* row = document()->builtRow(1);
    // Sets the hover state directly, so this test does not depend on where the pointer is.
    row->setHovered(true);
    ASSERT_TRUE(row->hoverBar()->isVisible());
    row->findChild<QToolButton*>(QStringLiteral("readerCopyTranslation"))->click();
    // The clipboard is polled because the text need not be there when click() returns.
    EXPECT_TRUE(pumpUntil([&] { return clipboard.text() == "猫一天中大部分时间在睡觉。"; }, 30s));
    auto* engines = row->findChild<QToolButton*>(QStringLiteral("readerRowEngines"));
    // The retried row's run ends a moment after its row shows done; until then the whole
    // document counts as being translated and the engine switch waits.
    ASSERT_TRUE(pumpUntil([&] { return engines->isEnabled(); }, 20s));
    EXPECT_EQ(engines->toolTip(), QStringLiteral("换引擎重译本段（不影响其余段落）"));
    QAction* deepl = nullptr;
    // Finds the engine by its menu text, which comes from the fixture's options list.
    for (QAction* action : engines->menu()->actions())
        if (action->text() == QStringLiteral("DeepL")) deepl = action;
    ASSERT_NE(deepl, nullptr);
    expectLooksRight(*row, engines->menu()->actions(), QStringLiteral("reader-failed-row"));
    // The DeepL handler gives one fixed sentence, unlike any scripted chat answer, so the row's
    // text alone tells which engine translated it.
    deepl->trigger();
    ASSERT_TRUE(pumpUntil([&] { return model.rows()[1].translation == "深度翻译的译文"; }, 20s));
    ASSERT_TRUE(idle(model));
    // The neighbours keep their chat answers; a switch that reached the whole document would have
    // replaced these as well.
    EXPECT_EQ(translations()[2], "狗喜欢在公园里长时间散步。");
    EXPECT_EQ(translations()[4], "鸟儿在日出前歌唱。");
    // Counted by path: one paragraph sent to DeepL makes exactly one request there.
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const RecordedRequest& r) { return r.path == "/v2/translate"; }),
              1);
    // The document's engine is still the one stored in SetUp, as the choice was for a single row.
    EXPECT_EQ(model.engineID(), "cloud.openai");
    // A code row offers copying only.
    ReaderSegmentRow* code = document()->builtRow(3);
    // Row 3 is the code block. isVisibleTo asks whether a button is shown relative to its row,
    // apart from whether the row itself is on the screen.
    code->setHovered(true);
    EXPECT_FALSE(
        code->findChild<QToolButton*>(QStringLiteral("readerRowRetranslate"))->isVisibleTo(code));
    EXPECT_FALSE(
        code->findChild<QToolButton*>(QStringLiteral("readerRowEngines"))->isVisibleTo(code));
    EXPECT_TRUE(
        code->findChild<QToolButton*>(QStringLiteral("readerCopySource"))->isVisibleTo(code));
}

TEST_F(ReaderWindowTest, droppedFilesImportBeforeTextAndUnknownFilesBecomeTheDraft) {
    ReaderViewModel& model = open();
    // The upper-case extension checks that the type of a dropped file is recognised whatever its
    // case.
    const auto book = dir.path() / "Book.EPUB";
    // A minimal book: the container names the package, and the package lists one chapter both as
    // an item and in reading order. The chapter path is relative to the package, so "one.xhtml" is
    // found at OEBPS/one.xhtml.
    writeArchive(
        book,
        {{"mimetype", "application/epub+zip"},
         {"META-INF/container.xml", containerXML("OEBPS/content.opf")},
         {"OEBPS/content.opf", packageXML("拖入的书", {{"c1", "one.xhtml"}}, {"c1"})},
         {"OEBPS/one.xhtml", chapter("<h1>Chapter One</h1><p>It was a bright cold day in April, "
                                     "and the clocks were striking thirteen.</p>")}});
    // A file and text together: the file wins.
    drop({QUrl::fromLocalFile(QString::fromStdString(book.string()))}, QStringLiteral("ignored"));
    EXPECT_TRUE(lastDropAccepted);
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == ReaderViewModel::Phase::reading; }, 30s));
    // The title comes from the package's metadata, not from the file name.
    EXPECT_EQ(controller->view()->headerTitle(), QStringLiteral("拖入的书"));
    ASSERT_GE(model.rows().size(), 2u);
    EXPECT_EQ(model.rows()[0].segment.text, "Chapter One");
    // Lets the translation end before the document is replaced, so that no late answer mixes with
    // the next step.
    ASSERT_TRUE(idle(model));

    controller->window()->findChild<QToolButton*>(QStringLiteral("readerNewDocument"))->click();
    ASSERT_EQ(model.phase(), ReaderViewModel::Phase::empty);
    const auto subtitles = dir.path() / "talk.srt";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is dropped. Two cues give two rows; numbers and times make none.
    std::ofstream(subtitles) << "1\n00:00:01,000 --> 00:00:02,500\nCats sleep.\n\n"
                                "2\n00:00:03,000 --> 00:00:04,000\nDogs walk.\n";
    drop({QUrl::fromLocalFile(QString::fromStdString(subtitles.string()))});
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == ReaderViewModel::Phase::reading; }, 30s));
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(model.documentSource().kind, DocumentSource::Kind::subtitle);
    ASSERT_TRUE(idle(model));
    // Subtitles add their pair of entries after the first divider: nine entries, three dividers.
    QStringList entries;
    int dividers = 0;
    // Dividers are counted apart and kept out of entries, so entries[2] below is the third text
    // entry and not the third action.
    for (QAction* action : controller->view()->exportMenu()->actions()) {
        if (action->isSeparator())
            ++dividers;
        else
            entries << action->text();
    }
    EXPECT_EQ(entries.size(), 9);
    EXPECT_EQ(dividers, 3);
    EXPECT_EQ(entries[2], QStringLiteral("导出译文字幕…"));

    controller->window()->findChild<QToolButton*>(QStringLiteral("readerNewDocument"))->click();
    // An HTML page saved to disk is not a document type: its text becomes the draft.
    const auto page = dir.path() / "page.html";
    std::ofstream(page) << "<p>Saved page</p>";
    drop({QUrl::fromLocalFile(QString::fromStdString(page.string()))});
    // The draft holds the markup as it stands: the file was read as text and not as a page.
    EXPECT_EQ(input()->draft(), QStringLiteral("<p>Saved page</p>"));
    EXPECT_EQ(model.phase(), ReaderViewModel::Phase::empty);
    // A binary file changes nothing; a huge one says why it was not read.
    const auto binary = dir.path() / "photo.jpg";
    // The length 5 is given because the data holds a zero byte; built from the bare literal, the
    // string would end after three bytes.
    std::ofstream(binary, std::ios::binary) << std::string("\xFF\xD8\xFF\x00\x10", 5);
    drop({QUrl::fromLocalFile(QString::fromStdString(binary.string()))});
    EXPECT_EQ(input()->draft(), QStringLiteral("<p>Saved page</p>"));
    const auto huge = dir.path() / "dump.log";
    // One byte over the limit and made of plain letters, so the size and not the content is the
    // reason it is not read.
    std::ofstream(huge) << std::string(app::ReaderInputView::dropTextLimit + 1, 'a');
    drop({QUrl::fromLocalFile(QString::fromStdString(huge.string()))});
    // The draft from the HTML page is still there: neither the binary file nor the huge one
    // replaced it.
    EXPECT_EQ(input()->draft(), QStringLiteral("<p>Saved page</p>"));
    EXPECT_TRUE(input()->notice()->isVisible());
    // Dropped text replaces the draft and starts nothing.
    drop({}, QStringLiteral("Dropped words"));
    EXPECT_EQ(input()->draft(), QStringLiteral("Dropped words"));
    // The model's input follows the draft, while the phase stays empty until the user starts.
    EXPECT_EQ(model.input(), "Dropped words");
    EXPECT_EQ(model.phase(), ReaderViewModel::Phase::empty);
}

TEST_F(ReaderWindowTest, twoThousandSegmentsOpenWithRowsBuiltOnlyAsTheyScrollIntoView) {
    ReaderViewModel& model = open();
    std::string text;
    // The blank line after each sentence makes it a paragraph, so 2000 sentences become 2000 rows.
    for (int i = 0; i < 2000; ++i)
        text += "Paragraph " + std::to_string(i) + " of a very long document.\n\n";
    // Goes straight to the model and cancels at once: the rows are there when loadText returns and
    // stay after the cancel, which spares the test 2000 translations.
    model.loadText(text);
    model.cancelTranslation();
    ASSERT_EQ(model.rows().size(), 2000u);
    QCoreApplication::processEvents();
    const int first = document()->builtRowCount();
    // The limits are loose on purpose: how many rows fit depends on font and window size, but a
    // screenful is far below 60.
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 60);
    EXPECT_NE(document()->builtRow(0), nullptr);
    EXPECT_EQ(document()->builtRow(1999), nullptr);

    // To the end: estimates give way to measured rows, so the range moves while scrolling.
    QScrollBar* bar = document()->verticalScrollBar();
    // Each jump builds rows whose measured heights can move the maximum, so one jump may stop
    // short of the end. The cap of 20 turns a range that never settles into a failure below
    // instead of an endless loop.
    for (int i = 0; i < 20 && !document()->builtRow(1999); ++i) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    ASSERT_NE(document()->builtRow(1999), nullptr);
    // Far below 2000, so the jumps did not build the rows they passed over.
    EXPECT_LT(document()->builtRowCount(), 200);
    // value(0) gives an empty string when the row has no visible label, so the comparison fails
    // instead of reading past the list.
    EXPECT_EQ(labelTexts(document()->builtRow(1999)).value(0),
              QStringLiteral("Paragraph 1999 of a very long document."));
    // Jumping into the middle builds the rows there only.
    document()->scrollToRow(1000);
    // No events run after scrollToRow, so the row has to be built by the time it returns.
    EXPECT_NE(document()->builtRow(1000), nullptr);
    // Row 500 lies between the start and the target and must not be built by the jump.
    EXPECT_EQ(document()->builtRow(500), nullptr);
}

TEST_F(ReaderWindowTest, anotherProgramsAddressWaitsInTheInputUntilTheUserStarts) {
    controller->propose(std::nullopt, std::string("https://example.com/story"));
    ReaderViewModel& model = *controller->viewModel();
    ASSERT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }, 10s));
    EXPECT_EQ(input()->draft(), QStringLiteral("https://example.com/story"));
    // Gives a wrongly started fetch time to show up; checking at once could pass before it began.
    QTest::qWait(200);
    {
        // The fetcher writes this list under the same mutex. The block releases it before the
        // start button is pressed, as the fetch could not record itself while the test held it.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(fetches.empty());
    }
    EXPECT_EQ(model.phase(), ReaderViewModel::Phase::empty);
    input()->startButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == ReaderViewModel::Phase::reading; }, 10s))
        << (model.banner() ? model.banner()->message : "no banner");
    // The heading is the title of the page that the fixture's fetcher returns.
    EXPECT_EQ(controller->view()->headerTitle(), QStringLiteral("网页"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].first, "https://example.com/story");
    // Pressing start does not turn the address into the user's own: it is still fetched with the
    // outside origin. The same kind of address given to show() is fetched as the user's.
    EXPECT_EQ(fetches[0].second, WebPageFetcher::Origin::outside);
}

} // namespace
} // namespace quillora::test

namespace quillora::test {
namespace {

TEST_F(ReaderWindowTest, theBannerOffersSettingsAndShowLoadsTheAddressBeforeTheText) {
    ReaderViewModel& model = open();
    int settingsOpened = 0;
    model.setOpenSettings([&] { ++settingsOpened; });
    // The second value asks for the settings button; the notice about unread pages further down
    // shows a banner without it.
    model.setBanner(ReaderViewModel::Banner{"请先在设置中填写密钥", true});
    QWidget* banner = controller->view()->banner();
    ASSERT_TRUE(banner->isVisible());
    auto* settingsButton = banner->findChild<QPushButton*>(QStringLiteral("readerBannerSettings"));
    ASSERT_TRUE(settingsButton->isVisible());
    settingsButton->click();
    EXPECT_EQ(settingsOpened, 1);
    banner->findChild<QToolButton*>(QStringLiteral("readerBannerClose"))->click();
    // Closing clears the banner in the model and does not merely hide the widget.
    EXPECT_FALSE(model.banner().has_value());
    EXPECT_FALSE(banner->isVisible());

    // The user's own address wins over a text; a blank text changes nothing.
    controller->show(std::string("Some text"), std::string("https://example.com/page"));
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == ReaderViewModel::Phase::reading; }, 30s));
    {
        std::lock_guard lock(mutex);
        // show() starts the address by itself, without the start button, and the text given with
        // it causes no second load.
        ASSERT_EQ(fetches.size(), 1u);
        EXPECT_EQ(fetches[0].second, WebPageFetcher::Origin::user);
    }
    EXPECT_EQ(controller->view()->headerTitle(), QStringLiteral("网页"));
    // A copy, so the later comparisons notice a change in the model's rows.
    const auto rows = model.rows();
    controller->show(std::string(" \n\t"), std::nullopt);
    EXPECT_EQ(model.rows(), rows);
    // Closed and shown again: the same document, where the user left the window.
    controller->window()->move(controller->window()->pos() + QPoint(30, 20));
    // Read back rather than computed, so that the comparison uses the place the window reports
    // after the move.
    const QPoint moved = controller->window()->pos();
    controller->window()->close();
    controller->show(std::nullopt, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }, 10s));
    EXPECT_EQ(model.rows(), rows);
    EXPECT_EQ(controller->window()->pos(), moved);
    // Another program's text while a document is open waits behind "新文档", with a word.
    controller->propose(std::string("Proposed words"), std::nullopt);
    // The open document stays as it is, and the proposed words go into the model's input until a
    // new document is asked for.
    EXPECT_EQ(model.rows(), rows);
    EXPECT_EQ(model.input(), "Proposed words");
    EXPECT_TRUE(banner->isVisible());
    auto* newDocument =
        controller->window()->findChild<QToolButton*>(QStringLiteral("readerNewDocument"));
    newDocument->click();
    EXPECT_EQ(input()->draft(), QStringLiteral("Proposed words"));
    // Once read, "新文档" gives an empty draft.
    input()->startButton()->click();
    // Waits until the proposed text has become a document: starting it uses the draft up, so the
    // next new document begins empty instead of offering the same words again.
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == ReaderViewModel::Phase::reading; }, 30s));
    newDocument->click();
    EXPECT_EQ(input()->draft(), QString());
    saveCapture(controller->window(), QStringLiteral("reader-new-document"));
}

} // namespace
} // namespace quillora::test

namespace quillora::test {
namespace {

// A long scanned PDF whose pages past the recognition limit were left unread opens with what
// was read, and the banner says how many pages are missing while the rows translate.
TEST_F(ReaderWindowTest, anImportThatLeftScannedPagesUnreadSaysSoInTheBanner) {
    ReaderViewModel& model = open();
    // Put together by hand in the form the importer returns, so neither a PDF nor recognition is
    // needed.
    DocumentImporter::ImportedDocument document;
    document.title = "扫描手册";
    // The sentences contain Cats and Dogs, so the scripted answers serve them as well.
    document.segments = {
        {0, ReaderSegment::Kind::paragraph(), "Cats sleep most of the day."},
        {1, ReaderSegment::Kind::paragraph(), "Dogs like long walks in the park."}};
    document.source = DocumentSource::plainDocument();
    document.suggestedName = "扫描手册";
    // Takes the wording from the importer's own function, so the test compares what the banner
    // shows with the notice and not with a second copy of the sentence.
    document.notice = DocumentImporter::unrecognizedPagesNotice(2000, 137);
    model.loadDocument(document);
    // No events have run since loadDocument, so the phase must have changed by the time it
    // returned.
    ASSERT_EQ(model.phase(), ReaderViewModel::Phase::reading);
    ASSERT_TRUE(idle(model));
    // Looked at after idle(), so the notice has to outlast the whole translation.
    QWidget* banner = controller->view()->banner();
    ASSERT_TRUE(banner->isVisible());
    auto* message = banner->findChild<QLabel*>(QStringLiteral("readerBannerMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text().toStdString(), *document.notice);
    // The user has nothing to set here, so the settings button stays hidden.
    EXPECT_FALSE(
        banner->findChild<QPushButton*>(QStringLiteral("readerBannerSettings"))->isVisible());
    EXPECT_EQ(translations(), (std::vector<std::string>{"猫一天中大部分时间在睡觉。",
                                                        "狗喜欢在公园里长时间散步。"}));
    saveCapture(controller->window(), QStringLiteral("reader-unrecognized-pages"));
}

TEST_F(ReaderWindowTest, theOpenFileDialogOffersTheDocumentTypesAndImportsTheChosenFile) {
    ReaderViewModel& model = open();
    const auto subtitles = dir.path() / "lesson.srt";
    std::ofstream(subtitles) << "1\n00:00:01,000 --> 00:00:02,000\nCats sleep.\n";
    input()->openButton()->click();
    QFileDialog* dialog = input()->fileDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return dialog->isVisible(); }, 10s));
    // The first filter is the one that applies when the dialog opens, so it has to cover the
    // document types by itself.
    const QString filter = dialog->nameFilters().value(0);
    for (const char* extension :
         {"*.pdf", "*.epub", "*.srt", "*.vtt", "*.txt", "*.md", "*.markdown", "*.text"})
        EXPECT_TRUE(filter.contains(QLatin1String(extension))) << filter.toStdString();
    // Cancelled: nothing happens.
    dialog->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(model.phase(), ReaderViewModel::Phase::empty);

    input()->openButton()->click();
    // Asked for again, because the second opening may use a new dialog; the wait below also allows
    // for none being there yet.
    dialog = input()->fileDialog();
    ASSERT_TRUE(pumpUntil([&] { return dialog && dialog->isVisible(); }, 10s));
    dialog->selectFile(QString::fromStdString(subtitles.string()));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs and reports the selected file.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == ReaderViewModel::Phase::reading; }, 30s));
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(model.rows()[0].segment.text, "Cats sleep.");
}

} // namespace
} // namespace quillora::test
