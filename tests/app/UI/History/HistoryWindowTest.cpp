/*
 * Tests the history window over real SQLite files in a temporary directory. Records go straight
 * into the store, the window is then driven through its search field, tabs, menus and a real
 * pointer, and the outcome is read back from the view model, the visible texts and the store. The
 * fixture makes the controller at the first open(), so records added before that are in the first
 * listing. Three tests disturb the file from outside, by holding its write lock or renaming its
 * table, and check what the window tells the user.
 */
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/Components/EmptyStateView.hpp"
#include "app/UI/Components/SegmentedControl.hpp"
#include "app/UI/History/HistoryView.hpp"
#include "app/UI/History/HistoryViewModel.hpp"
#include "app/UI/History/HistoryWindowController.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/Platform/Heartbeat.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/HeldWriteLock.hpp"
#include "tests/support/OldHistory.hpp"
#include "tests/support/TempDir.hpp"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace quillora;
using namespace std::chrono_literals;
using app::HistoryView;
using app::HistoryViewModel;
using app::HistoryWindowController;
using test::pumpUntil;

namespace {

// The helpers view(), listed() and search() go through `controller`, so a test calls open() or
// sets a controller of its own before using them.
class HistoryWindowTest : public test::DisplayTestSuite {
protected:
    test::BundledIconsOnly bundledIcons;
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base SetUp ends only that function, so it is asked for again here before
        // the clipboard is made.
        if (IsSkipped()) return;
        clipboard = std::make_unique<test::ProgramClipboard>();
    }
    void TearDown() override {
        // The controller was given the clipboard's writer, so it goes before the clipboard.
        controller.reset();
        clipboard.reset();
    }

    // Records from oldest to newest, a minute apart.
    void add(std::string source, std::string target, bool local, bool favourite) {
        HistoryRecord record;
        record.sourceText = std::move(source);
        record.targetText = std::move(target);
        record.sourceLanguage = "en";
        record.targetLanguage = "zh-Hans";
        record.engineLabel = local ? "本地 · 系统翻译" : "DeepL";
        record.isLocal = local;
        record.isFavorite = favourite;
        record.createdAt = time;
        // Distinct times give the newest-first list one definite order.
        time += 1min;
        store.insert(record);
    }

    // Makes the controller once and shows the same one on later calls, so a second open() is a
    // reshowing and not a new window. The wait uses EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    HistoryWindowController& open() {
        if (!controller)
            controller = std::make_unique<HistoryWindowController>(&store, clipboard->writer);
        controller->show();
        EXPECT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }));
        return *controller;
    }
    HistoryView& view() { return *controller->view(); }
    // Reads the rows of the view model, newest first, under the tab and search in force.
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (const auto& r : controller->viewModel()->records())
            out.push_back(r.sourceText);
        return out;
    }
    void search(const QString& text) {
        // Typing adds to what the field holds, so the last search is cleared first; an empty text
        // just clears it.
        test::clearField(view().searchField());
        test::typeInto(view().searchField(), text);
    }
    // Runs the row's context-menu item with that text.
    void runRowAction(int row, const QString& text) {
        // The menu belongs to the caller and has to live until its action has run.
        std::unique_ptr<QMenu> menu(view().makeRowMenu(row));
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no item " << text.toStdString();
    }

    // Where a listed source is in the list.
    int rowOf(const std::string& source) const {
        const std::vector<std::string> rows = listed();
        const auto at = std::find(rows.begin(), rows.end(), source);
        // A source that is not listed fails the test and gives the number of rows, which is no
        // valid row.
        EXPECT_NE(at, rows.end()) << source << " is not listed";
        return static_cast<int>(at - rows.begin());
    }
    // The file's records as "source" or "source ★", oldest first.
    std::vector<std::string> stored() {
        std::vector<std::string> out;
        // The store lists newest first, so each record goes in at the front: "two ★", "one" comes
        // out as "one", "two ★".
        for (const auto& r : store.recent(-1))
            out.insert(out.begin(), r.sourceText + (r.isFavorite ? " ★" : ""));
        return out;
    }
    QAction* clearAction() {
        // Found by object name, so the item's wording can be checked apart from finding it; null
        // if there is no such action.
        return view().moreMenu()->findChild<QAction*>(QStringLiteral("clearNonFavorites"));
    }
    std::string changeProblem() {
        const QLabel* line = view().changeProblem();
        // A hidden line counts as empty whatever text it still holds, so "" means that the user
        // sees no problem.
        return line->isVisible() ? line->text().toStdString() : std::string();
    }

    // The order of these members matters: the path needs the directory and the store needs the
    // path, and destruction in reverse closes the store before the directory goes.
    test::TempDir dir{"quillora-history-window"};
    const std::string path = (dir / "history.sqlite").string();
    HistoryStore store{path};
    // A fixed start gives the records the same times in each run.
    std::chrono::system_clock::time_point time =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    std::unique_ptr<test::ProgramClipboard> clipboard;
    std::unique_ptr<HistoryWindowController> controller;
};

// The records come in near pairs: "file_name" and "filename" differ by the underscore alone, and
// "100%" stands once in a source and once in a translation. A wildcard or a column handled
// differently changes the list.
TEST_F(HistoryWindowTest, tabsAndSearchOverBothTextsWithLikeWildcards) {
    add("Good morning", "早上好", true, false);
    add("100% sure", "百分之百确定", false, true);
    add("file_name", "文件名", false, false);
    add("See you", "回头见 (100%)", true, true);
    add("filename", "没有下划线", false, false);
    open();
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("翎澜 · 历史 / 收藏"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"filename", "See you", "file_name", "100% sure",
                                                  "Good morning"}));
    // The actions of both menus are gathered so that the check of looks covers them with the
    // window; the row menu must outlive that check.
    std::unique_ptr<QMenu> rowMenu(view().makeRowMenu(0));
    QList<QAction*> items = rowMenu->actions();
    items += view().moreMenu()->actions();
    test::expectLooksRight(
        *controller->window(), items, QStringLiteral("history-window"),
        {QStringLiteral("DeepL"), QStringLiteral("本地"), QStringLiteral("系统翻译")});
    test::saveCapture(controller->window(), QStringLiteral("history-window"));

    view().tabs()->segment(1)->click();
    EXPECT_EQ(listed(), (std::vector<std::string>{"See you", "100% sure"}));
    test::saveCapture(controller->window(), QStringLiteral("history-window-favourites"));

    struct Case {
        QString query;
        std::vector<std::string> expected;
    };
    // A search covers the whole history, also on the favourites tab.
    const std::vector<Case> cases = {
        {"100%", {"See you", "100% sure"}}, // source or translation
        {"%", {"filename", "See you", "file_name", "100% sure", "Good morning"}},
        {"fil_n", {"filename"}}, // "_" is any one character, not an underscore
        {"e_n", {"file_name"}},
        {"MORNING", {"Good morning"}},
        {" you", {"See you"}}, // spaces are part of the search
        {"you ", {}},
        {"早上", {"Good morning"}}, // a row that is not starred
    };
    // The favourites tab stays chosen throughout, yet "%" lists all five records though two are
    // starred. "fil_n" fits "filename" as fil, e, n; in "file_name" the character after the e is
    // "_", so it is left out.
    for (const Case& c : cases) {
        search(c.query);
        EXPECT_EQ(listed(), c.expected) << c.query.toStdString();
    }
    test::saveCapture(controller->window(), QStringLiteral("history-window-favourites-search"));
    search(QStringLiteral("nothing here"));
    // With no match the wording follows the chosen tab, although the search covered both kinds of
    // record.
    EXPECT_TRUE(view().showsEmptyState());
    EXPECT_EQ(view().emptyState()->headline(), QStringLiteral("还没有收藏"));
    test::saveCapture(controller->window(), QStringLiteral("history-window-no-favourite-match"));
    view().tabs()->segment(0)->click();
    EXPECT_EQ(view().emptyState()->headline(), QStringLiteral("还没有翻译记录"));
    EXPECT_EQ(view().emptyState()->hint(), QStringLiteral("翻译后会自动出现在这里"));

    // Whitespace alone lifts the search, while the space in " you" above counted as part of it.
    search(QStringLiteral("  \t"));
    EXPECT_EQ(listed().size(), 5u) << "blank is no search";
}

TEST_F(HistoryWindowTest, starCopyDeleteAndClearingNonFavouritesAtOnce) {
    add("keep me", "保留", false, true);
    add("drop me", "删除", true, false);
    add("copy me", "复制的译文", false, false);
    add("empty", "", false, false);
    open();
    ASSERT_EQ(listed(), (std::vector<std::string>{"empty", "copy me", "drop me", "keep me"}));

    // The star of a row, clicked with the real pointer.
    test::XTestPointer pointer;
    ASSERT_TRUE(pointer.isOpen());
    // The star's rectangle is in viewport coordinates, so the viewport is the widget to click in.
    // Row 1 is "copy me".
    test::clickOn(pointer, view().list()->viewport(), view().starRect(1).center());
    EXPECT_TRUE(controller->viewModel()->records()[1].isFavorite);
    // "keep me" was starred from the start and "copy me" has just joined it.
    EXPECT_EQ(store.favorites(10).size(), 2u);

    // Unmarking on the favourites tab takes the row away at once.
    view().tabs()->segment(1)->click();
    EXPECT_EQ(listed(), (std::vector<std::string>{"copy me", "keep me"}));
    // Row 0 of this tab is "copy me"; with its star gone, "keep me" is left alone.
    runRowAction(0, QStringLiteral("取消收藏"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"keep me"}));
    view().tabs()->segment(0)->click();

    // "复制译文" goes through the program's clipboard writer; an empty translation copies nothing.
    runRowAction(1, QStringLiteral("复制译文"));
    EXPECT_TRUE(
        pumpUntil([&] { return clipboard->text() == std::optional<std::string>("复制的译文"); }));
    // The monitor already stands at the clipboard's current change count, so it has no new change
    // to take for another program's copy.
    EXPECT_EQ(clipboard->monitor.lastChangeCount(), clipboard->clipboard.changeCount())
        << "marked as our own";
    runRowAction(0, QStringLiteral("复制译文"));
    // Gives a copy made by mistake the chance to arrive before the old text is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(clipboard->text(), std::optional<std::string>("复制的译文"));

    // Row 3 is "keep me", a favourite, so the middle item offers to remove the star.
    std::unique_ptr<QMenu> menu(view().makeRowMenu(3));
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{"复制译文", "取消收藏", "删除"}));

    runRowAction(2, QStringLiteral("删除"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"empty", "copy me", "keep me"}));

    // "清空非收藏…" acts at once, without a question, and keeps only favourites.
    QAction* clear = view().moreMenu()->findChild<QAction*>(QStringLiteral("clearNonFavorites"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("清空非收藏…"));
    clear->trigger();
    EXPECT_EQ(controller->window()->findChild<QMessageBox*>(), nullptr) << "no question";
    // Checked without turning the event loop, so the clear must have reached both list and file
    // inside trigger().
    EXPECT_EQ(listed(), (std::vector<std::string>{"keep me"}));
    EXPECT_EQ(store.count(), 1);
}

// Closing only hides what the controller keeps: the second open() finds the same view with its
// search text.
TEST_F(HistoryWindowTest, reshownWindowIsTheSameAndAMissingStoreIsAnEmptyWindow) {
    add("one", "一", true, false);
    open();
    search(QStringLiteral("one"));
    add("two", "二", true, false);
    controller->window()->close();
    open();
    EXPECT_EQ(view().searchField()->text(), QStringLiteral("one"));
    EXPECT_EQ(listed(), std::vector<std::string>{"one"}) << "not re-read on showing";

    // A null store means no history at all. The window must still open in its empty state, and a
    // clear must leave it so.
    HistoryWindowController empty(nullptr, clipboard->writer);
    empty.show();
    EXPECT_TRUE(empty.view()->showsEmptyState());
    empty.viewModel()->clearNonFavorites();
    EXPECT_TRUE(empty.viewModel()->records().empty());
    // Two digits a field make 5 + 1 + 5 = 11 characters. Only the length is checked, which is the
    // same in every time zone.
    EXPECT_EQ(HistoryView::timeText(std::chrono::system_clock::from_time_t(0)).size(), 11)
        << "MM-dd HH:mm";
}

// Another program holding the history's write lock (a second copy of the program, a database
// tool) held the interface 5 s at each star, delete or clear, and the window said nothing of the
// change it had not made. Each is refused at once, the window says so and lists what is stored
// (a star clicked goes back); once the lock is let go, the same changes are made.
TEST_F(HistoryWindowTest, changesWaitForNoOtherProgramsLockAndSaySoWhenRefused) {
    add("keep me", "保留", false, true);
    add("drop me", "删除", true, false);
    add("star me", "收藏我", false, false);
    open();
    test::XTestPointer pointer;
    ASSERT_TRUE(pointer.isOpen());

    // Each `act` runs twice: under the lock, where `refused` must be shown, and after it, where
    // the file must come to `storedAfter`. The latter builds on the cases before, so their order
    // matters.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string refused;
        std::vector<std::string> storedAfter;
    };
    // The lambdas look their row up when they run, not when this table is built. Removing the star
    // of "keep me" in the second case is what lets the last one clear it and leave "star me"
    // alone.
    const std::vector<Case> cases = {
        {"star clicked",
         [&] {
             test::clickOn(pointer, view().list()->viewport(),
                           view().starRect(rowOf("star me")).center());
         },
         "历史记录正被其他程序写入，未能收藏，请稍后再试",
         {"keep me ★", "drop me", "star me ★"}},
        {"unstar",
         [&] { runRowAction(rowOf("keep me"), QStringLiteral("取消收藏")); },
         "历史记录正被其他程序写入，未能取消收藏，请稍后再试",
         {"keep me", "drop me", "star me ★"}},
        {"delete",
         [&] { runRowAction(rowOf("drop me"), QStringLiteral("删除")); },
         "历史记录正被其他程序写入，未能删除，请稍后再试",
         {"keep me", "star me ★"}},
        {"clear",
         [&] { clearAction()->trigger(); },
         "历史记录正被其他程序写入，未能清空非收藏，请稍后再试",
         {"star me ★"}},
    };
    const std::vector<std::string> before = stored();
    const std::vector<std::string> listedBefore = listed();
    {
        // The lock lasts to the end of this block, so the second loop below runs without it.
        test::HeldWriteLock other(path);
        ASSERT_TRUE(other.held());
        // Measures the longest time the event loop stood still, over all four refusals together.
        test::Heartbeat beat;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Without this the wait below would end at once on the message of the case before.
            view().setChangeProblem({});
            c.act();
            EXPECT_TRUE(pumpUntil([&] { return !changeProblem().empty(); }));
            EXPECT_EQ(changeProblem(), c.refused);
            // Reading must still work while the other connection holds the write lock.
            EXPECT_EQ(stored(), before) << "nothing changed in the file";
            EXPECT_EQ(listed(), listedBefore) << "the list shows what is stored";
            // The cases leave 3, 3, 2 and 1 records, so this picks the delete and saves one
            // capture.
            if (c.storedAfter.size() == 2u)
                test::saveCapture(controller->window(), QStringLiteral("history-change-refused"));
        }
        EXPECT_LT(beat.longestGap(), 250ms);
        EXPECT_FALSE(controller->viewModel()->records()[rowOf("star me")].isFavorite)
            << "the star clicked goes back";
    }
    // The message of the last refusal is left standing on purpose: the first change that succeeds
    // has to take it away.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_TRUE(pumpUntil([&] { return stored() == c.storedAfter; }));
        EXPECT_EQ(changeProblem(), "") << "the refusal before is gone";
    }
    EXPECT_EQ(listed(), std::vector<std::string>{"star me"});
}

// A history that could not be read was shown as an empty one ("还没有翻译记录"), and a change the
// store failed said nothing. The body says the history could not be read, and why; a failed
// change names itself and the store's error; both go once the history reads again.
TEST_F(HistoryWindowTest, anUnreadableHistoryIsNotShownAsEmptyAndAFailedChangeSaysWhy) {
    add("one", "一", true, false);
    add("two", "二", true, false);
    open();
    ASSERT_EQ(listed(), (std::vector<std::string>{"two", "one"}));
    // What the store itself says when its table is gone.
    const auto rename = [&](const char* from, const char* to) {
        // A connection of its own, closed again when the lambda returns; the store under test
        // meets the missing table at its next query.
        SQLiteDatabase raw(path);
        raw.exec(std::string("ALTER TABLE ") + from + " RENAME TO " + to);
    };
    rename("history", "history_away");
    std::string why;
    try {
        // The expected reason is taken from the store itself, so the test does not depend on
        // SQLite's wording.
        store.recent(1);
    } catch (const HistoryStoreError& error) {
        why = error.message();
    }
    ASSERT_FALSE(why.empty());

    // The row is still listed from before the rename. The change fails and so does the reading
    // after it, which is why both the problem line and the body are checked.
    runRowAction(0, QStringLiteral("收藏"));
    EXPECT_EQ(changeProblem(), "未能收藏：" + why);
    EXPECT_TRUE(view().showsEmptyState());
    EXPECT_EQ(view().emptyState()->headline().toStdString(), "未能读取历史记录");
    EXPECT_EQ(view().emptyState()->hint().toStdString(), why);
    test::saveCapture(controller->window(), QStringLiteral("history-unreadable"));
    view().tabs()->segment(1)->click();
    EXPECT_EQ(view().emptyState()->headline().toStdString(), "未能读取历史记录")
        << "on the favourites tab too";
    view().tabs()->segment(0)->click();

    rename("history_away", "history");
    // A new search makes the window read again, and "o" is in both "one" and "two".
    search(QStringLiteral("o"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"two", "one"}));
    EXPECT_FALSE(view().showsEmptyState());
    runRowAction(0, QStringLiteral("收藏"));
    EXPECT_EQ(changeProblem(), "");
    EXPECT_EQ(stored(), (std::vector<std::string>{"one", "two ★"}));
    // No match in a readable history gets the ordinary empty wording back, not the reading error.
    search(QStringLiteral("nothing here"));
    EXPECT_EQ(view().emptyState()->headline().toStdString(), "还没有翻译记录");
}

// A history still to be set up (one from an older version) while another program holds its write
// lock from before the start: the window opens without waiting for it and says why nothing is
// listed, and lists the records once the lock is let go.
TEST_F(HistoryWindowTest, aHistoryHeldBackByAnotherProgramsLockOpensAtOnceAndListsOnceLetGo) {
    const std::string oldPath = (dir / "old.sqlite").string();
    test::writeOldHistory(oldPath, 2);
    // Taken before the store is opened, so the store meets the lock in its very first work on the
    // file.
    test::HeldWriteLock other(oldPath);
    ASSERT_TRUE(other.held());
    // Outlives the block below, while its opening still falls within the time the heartbeat
    // measures.
    std::optional<HistoryStore> held;
    {
        test::Heartbeat beat;
        held.emplace(oldPath);
        // Set here because open() would use the fixture's own store; view(), listed() and search()
        // then work on this one.
        controller = std::make_unique<HistoryWindowController>(&*held, clipboard->writer);
        controller->show();
        ASSERT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }));
        search(QStringLiteral("old"));
        EXPECT_LT(beat.longestGap(), 250ms);
    }
    EXPECT_TRUE(view().showsEmptyState());
    EXPECT_EQ(view().emptyState()->headline().toStdString(), "未能读取历史记录");
    EXPECT_EQ(view().emptyState()->hint().toStdString(), "历史记录正被其他程序写入，请稍后再试");

    other.release();
    // Clearing the field reads the history again, now without a search, so both old records are
    // listed.
    search(QStringLiteral(""));
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_FALSE(view().showsEmptyState());
    // `held` ends with this function, before TearDown, so the controller pointing to it has to go
    // first.
    controller.reset();
}

} // namespace
