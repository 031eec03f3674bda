/*
 * Drives the vocabulary window through its own widgets, over an SQLite store and a settings file
 * in a temporary folder and a clock that the tests move by hand. The window tests fill the store,
 * call open(), then type, click or export, and compare the result with the view model, the labels,
 * the store or the bytes on disk. The store, settings and clock belong to the fixture and are lent
 * to the controller by pointer, so they must outlive it. One plain test skips the window and talks
 * to the view model alone, with a store and with none.
 */
#include "app/UI/Components/EmptyStateView.hpp"
#include "app/UI/Components/SegmentedControl.hpp"
#include "app/UI/Vocabulary/VocabularyView.hpp"
#include "app/UI/Vocabulary/VocabularyWindowController.hpp"
#include "core/Base/Clock.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quillora;
using namespace std::chrono_literals;
using app::VocabularyView;
using app::VocabularyViewModel;
using app::VocabularyWindowController;
using test::pumpUntil;
using Format = VocabularyViewModel::ExportFormat;

namespace {

// Binary mode keeps "\r\n" and every other byte as written, which the byte-exact comparisons need.
// A file that cannot be opened gives an empty string, so it shows up as a mismatch in the caller.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A word of the 600-word book: its form, preview and number of look-ups. A few carry the
// characters an export or a search must not mangle.
struct Word {
    std::string word;
    std::string preview;
    int lookups;
};

// Entry i sits at index i - 1 and has 3 look-ups when i is a multiple of 7, otherwise 1. The four
// special entries replace word0011, word0021, word0031 and word0041, so 596 words of the
// "wordNNNN" form remain and the size stays 600.
std::vector<Word> bookOf600() {
    std::vector<Word> words;
    for (int i = 1; i <= 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "word%04d", i);
        words.push_back({name, "释义 " + std::to_string(i), 1 + (i % 7 == 0 ? 2 : 0)});
    }
    words[10] = {"100%", "百分之百", 1};
    words[20] = {"snake_case", "蛇形命名, \"下划线\"", 2};
    words[30] = {"say \"hi\"", "打招呼\r\n问候\t你好", 1};
    words[40] = {"often", "经常\n常常", 5};
    return words;
}

class VocabularyWindowTest : public test::SpeechRecordingTest {
protected:
    test::BundledIconsOnly bundledIcons; // the captures show what a bare desktop shows
    // The controller goes before the base class tears down, so no window is still alive while that
    // runs. It also holds pointers to the store, settings and clock, which are still there at this
    // point.
    void TearDown() override {
        controller.reset();
        SpeechRecordingTest::TearDown();
    }

    // The vector's order becomes the order in time: the last word is the newest. The clock moves
    // once per word and not per look-up, so repeated look-ups of one word share a time while two
    // words never do.
    void fill(const std::vector<Word>& words) {
        for (const Word& w : words) {
            for (int i = 0; i < w.lookups; ++i)
                store.recordLookup(w.word, w.preview, "zh-Hans");
            clock.advance(1s);
        }
    }

    // The controller is made on the first call and kept, so calling this again after the window
    // was closed shows the same one. Words that must be listed from the start have to be in the
    // store before the first call.
    VocabularyWindowController& open() {
        if (!controller) {
            controller = std::make_unique<VocabularyWindowController>(
                VocabularyWindowController::Dependencies{&store, &settings, &clock});
        }
        controller->show();
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this function returns a reference.
        EXPECT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }));
        return *controller;
    }
    // Needs an earlier open(): the controller is null until then. The same holds for
    // listedWords().
    VocabularyView& view() { return *controller->view(); }

    // Returns copies, so a list taken before a sort or a search can still be compared with the one
    // after it.
    std::vector<std::string> listedWords() const {
        std::vector<std::string> out;
        for (const auto& e : controller->viewModel()->entries())
            out.push_back(e.word);
        return out;
    }

    // Chooses an export in the menu and saves it through the save dialog at `path`.
    void exportTo(Format format, const std::filesystem::path& path) {
        // The order of the steps matters: the menu entry, by position with CSV at 0 and Anki at 1,
        // has to be triggered before the controller is asked for its dialog. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        QMenu* menu = view().exportMenu();
        menu->actions()[format == Format::csv ? 0 : 1]->trigger();
        QFileDialog* dialog = controller->exportDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return dialog->isVisible(); }));
        EXPECT_EQ(dialog->selectedFiles().value(0).section('/', -1),
                  QString::fromUtf8(VocabularyViewModel::suggestedFileName(format)));
        dialog->selectFile(QString::fromStdString(path.string()));
        // accept() is protected in QFileDialog but public in QDialog. Through the base pointer the
        // call compiles, and being virtual it still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept(); // what the save button does
        // Waits only for the file to exist, so `path` must be a new name. With an existing file
        // the wait would end at once and the caller might read the old content.
        ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(path); }));
    }

    // Declaration order is a rule here: members are destroyed in reverse, so the controller goes
    // first and the folder last, after the store and the defaults that keep their files in it. The
    // clock likewise has to come before the store that uses it.
    test::TempDir dir{"quillora-vocabulary-window"};
    ManualClock clock;
    VocabularyStore store{(dir / "vocabulary.sqlite").string(), clock};
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    std::unique_ptr<VocabularyWindowController> controller;
};

TEST_F(VocabularyWindowTest, listsSortsAndSearchesTheBookWithLikeWildcards) {
    fill(bookOf600());
    open();
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("翎澜 · 生词本"));
    EXPECT_EQ(controller->window()->size(), QSize(560, 460));
    ASSERT_EQ(listedWords().size(), 500u) << "the list stops at 500 rows";
    EXPECT_EQ(listedWords().front(), "word0600") << "newest look-up first";
    EXPECT_EQ(view().footerLabel()->text(),
              QStringLiteral("共 600 词 · 列出前 500 词 · 数据仅存本机"));
    test::saveCapture(controller->window(), QStringLiteral("vocabulary-window"));
    // word0595's badge, "查过 3 次".
    test::expectReadableInBothThemes(*controller->window(), QStringLiteral("vocabulary-window"),
                                     {QStringLiteral("查过"), QStringLiteral("次")});

    // Most looked-up first, then newest.
    view().sortControl()->segment(1)->click();
    // Guards the indexing below, which would be undefined on a shorter list.
    ASSERT_GE(listedWords().size(), 3u);
    EXPECT_EQ(listedWords()[0], "often");
    EXPECT_EQ(controller->viewModel()->entries()[0].lookupCount, 5);
    // 595 = 7 × 85 is the largest multiple of 7 up to 600, so word0595 is the newest of the words
    // with 3 look-ups.
    EXPECT_EQ(listedWords()[1], "word0595") << "three look-ups, newest first";
    test::saveCapture(controller->window(), QStringLiteral("vocabulary-window-by-count"));

    struct Case {
        QString typed;
        std::vector<std::string> expected;
    };
    // Each row gives the typed text and the exact list it must leave. In "e_c" the underscore
    // stands for any one character, here the underscore of "snake_case" itself.
    const std::vector<Case> cases = {
        {"e_c", {"snake_case"}},
        {"snake%se", {"snake_case"}}, // "%" stands for any run of characters
        {"下划线", {"snake_case"}},   // the preview is searched too
        {"\"hi", {"say \"hi\""}},
        {"  OFTEN ", {"often"}}, // spaces around are dropped, ASCII case ignored
        {"   ", {}},             // only spaces: the whole book (checked below)
    };
    for (const Case& c : cases) {
        test::clearField(view().searchField());
        test::typeInto(view().searchField(), c.typed);
        // The blank row needs its own branch: its empty `expected` would otherwise mean "no
        // match", while a blank search lists the book again up to the limit of 500.
        if (c.typed.trimmed().isEmpty()) {
            EXPECT_EQ(listedWords().size(), 500u);
            EXPECT_EQ(listedWords()[0], "often") << "the chosen order is back";
            continue;
        }
        EXPECT_EQ(listedWords(), c.expected) << c.typed.toStdString();
        EXPECT_EQ(view().showsEmptyState(), c.expected.empty()) << c.typed.toStdString();
    }

    // "%" and "_" are wildcards: each alone matches every word.
    for (const QString& wildcard : {QStringLiteral("%"), QStringLiteral("_")}) {
        test::clearField(view().searchField());
        test::typeInto(view().searchField(), wildcard);
        EXPECT_EQ(listedWords().size(), 500u) << wildcard.toStdString();
    }

    // A search lists newest first whatever the sort; the sort matters again without one.
    test::clearField(view().searchField());
    test::typeInto(view().searchField(), QStringLiteral("e"));
    // A copy from before the sort changes from by-count to by-time. "e" leaves two words, "often"
    // and "snake_case", and "often" is the newer one.
    const auto searched = listedWords();
    view().sortControl()->segment(0)->click();
    EXPECT_EQ(listedWords(), searched);
    test::typeInto(view().searchField(), QStringLiteral("zzz"));
    EXPECT_TRUE(view().showsEmptyState());
    EXPECT_EQ(view().emptyState()->headline(), QStringLiteral("还没有生词"));
    EXPECT_EQ(view().footerLabel()->text(), QStringLiteral("共 0 词 · 数据仅存本机"));
    test::saveCapture(controller->window(), QStringLiteral("vocabulary-window-no-match"));
}

TEST_F(VocabularyWindowTest, exportsTheWholeBookAndTheWholeSearchByteExact) {
    const std::vector<Word> words = bookOf600();
    fill(words);
    open();
    ASSERT_EQ(listedWords().size(), 500u);

    // The expected files, written out from the words themselves, newest look-up first.
    std::string csv = "word,lookup_count,preview";
    std::string anki;
    // The expected CSV quotes each word and preview and doubles the quotes inside, so say "hi"
    // becomes "say ""hi""". Line breaks and tabs stay as they are within the quotes.
    const auto quoted = [](std::string text) {
        std::string out = "\"";
        for (char c : text)
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    // In the Anki text a tab separates the fields and a line break ends the entry, so neither may
    // remain inside a field. "\r\n" counts as one break: "打招呼\r\n问候\t你好" becomes "打招呼<br>问候 你好".
    const auto ankiField = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\t')
                out += ' ';
            else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                out += "<br>";
                ++i;
            } else if (text[i] == '\r' || text[i] == '\n')
                out += "<br>";
            else
                out += text[i];
        }
        return out;
    };
    // fill() recorded the words from first to last, so walking backwards gives newest first. The
    // line break goes before a row and not after it, which leaves both files without one at the
    // end; the Anki text has no header, so its first row gets none.
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        csv +=
            "\n" + quoted(it->word) + "," + std::to_string(it->lookups) + "," + quoted(it->preview);
        anki += (anki.empty() ? "" : "\n") + ankiField(it->word) + "\t" + ankiField(it->preview);
    }

    exportTo(Format::csv, dir / "book.csv");
    EXPECT_EQ(readFile(dir / "book.csv"), csv);
    exportTo(Format::anki, dir / "book.txt");
    const std::string ankiFile = readFile(dir / "book.txt");
    EXPECT_EQ(ankiFile, anki);
    // 600 entries need 599 separators. A line break left inside a preview would raise the count.
    EXPECT_EQ(std::count(ankiFile.begin(), ankiFile.end(), '\n'), 599) << "one line per word";

    // "word" matches 596 entries: the export holds all of them, not the 500 listed.
    test::typeInto(view().searchField(), QStringLiteral("word"));
    ASSERT_EQ(listedWords().size(), 500u);
    EXPECT_EQ(view().footerLabel()->text(), QStringLiteral("列出前 500 个匹配 · 数据仅存本机"));
    exportTo(Format::anki, dir / "search.txt");
    const std::string searched = readFile(dir / "search.txt");
    // 596 matches give 595 separators, since the last line has no break. The absent "100%" shows
    // that the search, and not the whole book, was exported.
    EXPECT_EQ(std::count(searched.begin(), searched.end(), '\n'), 595);
    EXPECT_EQ(searched.find("100%"), std::string::npos);

    // Replacing an existing file works (the dialog's own overwrite question is Qt's).
    test::clearField(view().searchField());
    // The dialog's signal is emitted by hand, which skips the overwrite question. The file is read
    // straight afterwards without pumping events, so the export has to finish within the signal.
    // search.txt held the Anki text until now, so equality with the CSV means that nothing of it
    // is left.
    view().exportMenu()->actions()[0]->trigger();
    emit controller->exportDialog()->fileSelected(
        QString::fromStdString((dir / "search.txt").string()));
    EXPECT_EQ(readFile(dir / "search.txt"), csv);

    // A file that cannot be written is said so; nothing is half-written.
    std::filesystem::create_directory(dir / "taken.csv");
    view().exportMenu()->actions()[0]->trigger();
    emit controller->exportDialog()->fileSelected(
        QString::fromStdString((dir / "taken.csv").string()));
    auto* failed =
        controller->window()->findChild<QMessageBox*>(QStringLiteral("vocabularyExportFailed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(
        failed->text(),
        QStringLiteral(
            "生词本没有导出：无法写入该文件（可能没有权限、磁盘已满，或同名的是一个文件夹）。"))
        << "in the user's words, not the toolkit's English";
    test::saveCapture(failed, QStringLiteral("vocabulary-export-failed"));
    failed->close();
}

TEST(VocabularyViewModel, searchTextLosesSpacesAndTabsButNotLineBreaks) {
    test::TempDir dir{"quillora-vocabulary-model"};
    ManualClock clock;
    VocabularyStore store{(dir / "vocabulary.sqlite").string(), clock};
    store.recordLookup("often", "经常", "zh-Hans");
    VocabularyViewModel model(&store, clock);
    model.setKeyword(" \tOFTEN\t ");
    ASSERT_EQ(model.entries().size(), 1u);
    model.setKeyword("often\n");
    EXPECT_TRUE(model.entries().empty()) << "a line break is part of the search";
    model.setKeyword(" \t ");
    EXPECT_EQ(model.entries().size(), 1u) << "blank means the whole book";

    // Without a store the model acts like an empty book: no entries, nothing due, a CSV of just
    // its header and an empty Anki text.
    VocabularyViewModel absent(nullptr, clock);
    EXPECT_TRUE(absent.entries().empty());
    EXPECT_EQ(absent.dueCount(), 0);
    EXPECT_EQ(absent.exportText(VocabularyViewModel::ExportFormat::csv),
              "word,lookup_count,preview");
    EXPECT_EQ(absent.exportText(VocabularyViewModel::ExportFormat::anki), "");
}

TEST_F(VocabularyWindowTest, rowButtonsSpeakAndDeleteAndTheSwitchWritesTheSetting) {
    // Newest first makes gist row 0, serendipity row 1 and ephemeral row 2; the clicks below rely
    // on these positions.
    fill({{"ephemeral", "短暂的", 1}, {"serendipity", "意外发现", 2}, {"gist", "", 3}});
    // Set before the window opens, so that the switch starts out on and the click below turns it
    // off.
    settings.setVocabularyAutoCapture(true);
    open();
    ASSERT_EQ(listedWords(), (std::vector<std::string>{"gist", "serendipity", "ephemeral"}));
    test::XTestPointer pointer;
    ASSERT_TRUE(pointer.isOpen());
    // Row button rectangles are used as viewport coordinates. The pointer is used again after the
    // close and reopen below, which works because open() keeps the same controller and window.
    QWidget* viewport = view().list()->viewport();

    test::clickOn(pointer, viewport,
                  view().rowButtonRect(1, VocabularyView::RowButton::speak).center());
    ASSERT_EQ(speech->calls.size(), 1u);
    EXPECT_EQ(speech->calls[0],
              (test::RecordingSpeechService::Call{"speak", "serendipity", std::nullopt}));

    test::clickOn(pointer, viewport,
                  view().rowButtonRect(0, VocabularyView::RowButton::remove).center());
    EXPECT_EQ(listedWords(), (std::vector<std::string>{"serendipity", "ephemeral"}));
    EXPECT_EQ(store.count(), 2);

    EXPECT_TRUE(view().autoCaptureSwitch()->isChecked());
    test::clickOn(pointer, view().autoCaptureSwitch(),
                  QPoint(8, view().autoCaptureSwitch()->height() / 2));
    EXPECT_FALSE(settings.vocabularyAutoCapture());
    controller->window()->close();
    open();
    EXPECT_FALSE(view().autoCaptureSwitch()->isChecked()) << "the same window comes back";
    EXPECT_EQ(listedWords(), (std::vector<std::string>{"serendipity", "ephemeral"}));

    // Row 0 twice: once serendipity is gone, ephemeral moves up into its place.
    test::clickOn(pointer, viewport,
                  view().rowButtonRect(0, VocabularyView::RowButton::remove).center());
    test::clickOn(pointer, viewport,
                  view().rowButtonRect(0, VocabularyView::RowButton::remove).center());
    EXPECT_TRUE(view().showsEmptyState());
    EXPECT_EQ(view().footerLabel()->text(), QStringLiteral("共 0 词 · 数据仅存本机"));
    test::saveCapture(controller->window(), QStringLiteral("vocabulary-window-empty"));
}

TEST_F(VocabularyWindowTest, clearingTheBookActsAtOnce) {
    fill({{"alpha", "甲", 1}, {"beta", "乙", 1}});
    open();
    EXPECT_EQ(view().reviewButton()->text(), QStringLiteral("复习（2）"));
    QAction* clear = view().exportMenu()->findChild<QAction*>(QStringLiteral("clearVocabulary"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("清空生词本"));

    clear->trigger();
    // Looks for a question both as a child of the window and as a top-level window, since a
    // message box could be either. The store is then checked without pumping events, so the
    // clearing has to be done when trigger() returns.
    EXPECT_EQ(controller->window()->findChild<QMessageBox*>(), nullptr) << "no question";
    EXPECT_EQ(test::visibleTopLevel<QMessageBox>(QStringLiteral("confirmClearVocabulary")),
              nullptr);
    EXPECT_EQ(store.count(), 0);
    EXPECT_TRUE(view().showsEmptyState());
    EXPECT_EQ(view().reviewButton()->text(), QStringLiteral("复习"));
}

TEST_F(VocabularyWindowTest, theLastLookUpIsADayInTheUsersLocaleWithoutTheTime) {
    // A user whose locale is British English (LANG=en_GB.UTF-8) reads the day as that locale
    // writes it.
    const QLocale before;
    const QLocale british(QLocale::English, QLocale::UnitedKingdom);
    // The default locale is shared by the whole process. It is put back right after painting and
    // before the checks, so a failed check cannot leave it changed for later tests.
    QLocale::setDefault(british);
    store.recordLookup("serendipity", "机缘巧合", "zh-Hans");
    open();
    test::TextRecorder recorder(*view().list()->viewport());
    // Renders the list into a recorder, which collects the strings as they are painted; the dates
    // can then be checked as text instead of pixels.
    view().list()->viewport()->render(&recorder);
    test::saveCapture(controller->window(), QStringLiteral("vocabulary-window-english-locale"));
    QLocale::setDefault(before);
    // The clock has not moved since the look-up, so now() is still its time. QDateTime turns the
    // seconds into local time, which makes the expected date the user's own day and not the UTC
    // one.
    const QDateTime seen = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
    const QString expected = british.toString(seen.date(), QLocale::ShortFormat);
    QStringList painted;
    for (const test::PaintedText& text : recorder.texts())
        painted << text.text;
    // QStringList::contains compares whole strings, so the date must be painted as a text of its
    // own. The loop below looks inside each string instead, for the time or for the "年" of a
    // Chinese date.
    EXPECT_TRUE(painted.contains(expected))
        << expected.toStdString() << " in " << painted.join(QLatin1Char('|')).toStdString();
    const QString time = british.toString(seen.time(), QLocale::ShortFormat);
    for (const QString& text : painted)
        EXPECT_FALSE(text.contains(time) || text.contains(QStringLiteral("年")))
            << text.toStdString();
}

} // namespace
