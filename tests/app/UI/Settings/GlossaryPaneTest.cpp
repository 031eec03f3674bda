// The glossary and persona pane inside the program's container, over its real SQLite file:
// every change reaches the store and raises the prompt context's version; CSV goes out and
// comes back whole through the toolkit's file dialogs.
#include "app/App/AppDelegate.hpp"
#include "app/App/SettingsStore.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Settings/GlossarySettingsPresenter.hpp"
#include "app/UI/Settings/GlossarySettingsView.hpp"
#include "app/UI/Settings/GlossaryTermList.hpp"
#include "app/UI/Settings/GlossaryTermModel.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Paths.hpp"
#include "core/LLM/GlossaryLimit.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Persistence/GlossaryStore.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"
#include "tests/app/Platform/Heartbeat.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

using namespace quillora;
using app::GlossarySettingsView;
using app::SettingsPage;
using Control = app::GlossaryTermList::Control;
using quillora::test::pumpUntil;
namespace fs = std::filesystem;

namespace {

// Makes the glossary's listing fail, with SQLite's own error, the next `times` times it is read
// on a connection that has made a change: the lane's, whose change then cannot be listed. Set
// up on every connection opened while it lives (an SQLite auto-extension): the listing's first
// statement, traced as it starts, is interrupted by the progress handler. One at a time.
class ListingFailsAfterAChange {
public:
    ListingFailsAfterAChange() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    ~ListingFailsAfterAChange() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        left() = 0;
    }
    ListingFailsAfterAChange(const ListingFailsAfterAChange&) = delete;
    ListingFailsAfterAChange& operator=(const ListingFailsAfterAChange&) = delete;

    void arm(int times) { left() = times; }
    static int failed() { return failedCount(); }

private:
    static std::atomic<int>& left() {
        static std::atomic<int> times{0};
        return times;
    }
    static std::atomic<int>& failedCount() {
        static std::atomic<int> count{0};
        return count;
    }
    static bool& changedHere() {
        thread_local bool changed = false;
        return changed;
    }
    static bool& failNow() {
        thread_local bool fail = false;
        return fail;
    }
    static int install(sqlite3* db, char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, nullptr);
        sqlite3_progress_handler(db, 1, &progress, nullptr);
        return SQLITE_OK;
    }
    static int traced(unsigned, void*, void*, void* text) {
        const std::string_view sql(static_cast<const char*>(text));
        if (sql.rfind("INSERT INTO glossary", 0) == 0) changedHere() = true;
        if (changedHere() && sql.rfind("SELECT id,priority FROM glossary ORDER BY", 0) == 0) {
            int times = left().load();
            while (times > 0 && !left().compare_exchange_weak(times, times - 1)) {
            }
            if (times > 0) failNow() = true;
        }
        return 0;
    }
    static int progress(void*) {
        if (!failNow()) return 0;
        failNow() = false;
        ++failedCount();
        return 1;
    }
};

class GlossaryPaneTest : public test::ContainerTest {
protected:
    GlossarySettingsView* open() {
        makeContainer();
        auto* pane = openPane<GlossarySettingsView>(SettingsPage::glossary);
        if (pane) {
            pumpUntil([&] { return pane->isVisible(); });
            EXPECT_TRUE(settle(pane));
        }
        return pane;
    }
    static app::GlossarySettingsPresenter* presenter(GlossarySettingsView* pane) {
        return pane->findChild<app::GlossarySettingsPresenter*>();
    }
    // Until the glossary work the pane asked for has answered: the store and the prompt context
    // have it, and the pane shows it.
    static bool settle(GlossarySettingsView* pane) {
        return pumpUntil([&] { return !presenter(pane)->busy(); });
    }
    // Types a term into the inputs and presses 添加, as the user does.
    void type(GlossarySettingsView* pane, const QString& source, const QString& target,
              const QString& domain = {}, int priority = 0) {
        for (auto [input, text] :
             {std::pair{pane->sourceInput(), source}, std::pair{pane->targetInput(), target},
              std::pair{pane->domainInput(), domain}}) {
            input->clear();
            input->insert(text); // as typed (QTest types only ASCII)
        }
        pane->priorityInput()->setValue(priority);
    }
    std::vector<GlossaryTerm> stored() {
        auto terms = container->glossaryStore()->all();
        for (auto& term : terms)
            term.id = 0;
        return terms;
    }
    // The same, in an order of their own: a file goes back in read order, so terms of equal
    // priority come back newest-first the other way round.
    std::vector<GlossaryTerm> storedSet() {
        auto terms = stored();
        std::sort(terms.begin(), terms.end(),
                  [](const GlossaryTerm& a, const GlossaryTerm& b) { return a.source < b.source; });
        return terms;
    }
    // The file dialog the presenter opened, once it shows; null when none comes.
    static QFileDialog* shownFileDialog() {
        QFileDialog* dialog = nullptr;
        pumpUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible()) dialog = d;
            return dialog != nullptr;
        });
        return dialog;
    }
    // `dialog` answered with `path` as the user would.
    static bool answer(QFileDialog* dialog, const QString& path) {
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept(); // the open button
        return pumpUntil([&] { return !dialog->isVisible(); });
    }
    // The dialog the presenter opened, answered with `path` as the user would.
    bool answerFileDialog(const QString& path) {
        QFileDialog* dialog = shownFileDialog();
        return dialog && answer(dialog, path);
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static GlossaryTerm term(std::string source, std::string target, std::string domain = "",
                             int priority = 0) {
        return {0, std::move(source), std::move(target), std::move(domain), priority};
    }
    static app::GlossaryTermList& list(GlossarySettingsView* pane) { return *pane->termList(); }
    static std::size_t rows(GlossarySettingsView* pane) {
        return static_cast<std::size_t>(list(pane).terms().rowCount());
    }
    static const GlossaryTerm& listed(GlossarySettingsView* pane, int row) {
        return list(pane).terms().term(row);
    }
    // A click on `control` of `row`, brought into sight first, as the user makes it.
    static void click(GlossarySettingsView* pane, int row, Control control) {
        app::GlossaryTermList& terms = list(pane);
        terms.scrollTo(terms.model()->index(row, 0));
        const QRect rect = terms.controlRect(row, control);
        ASSERT_FALSE(rect.isEmpty()) << row;
        QTest::mouseClick(terms.viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Steps the stepper of the term listed at `row` by `steps` clicks on one of its arrows,
    // following the term as it moves.
    static void stepBy(GlossarySettingsView* pane, int row, int steps) {
        const std::int64_t id = listed(pane, row).id;
        for (int i = 0; i < std::abs(steps); ++i) {
            const auto at = list(pane).terms().rowOf(id);
            ASSERT_TRUE(at.has_value());
            click(pane, *at, steps > 0 ? Control::stepUp : Control::stepDown);
        }
    }
    // What the row draws: its texts and the stepper's label, joined by spaces.
    static QString drawn(GlossarySettingsView* pane, int row) {
        return list(pane).drawnTexts(row).join(' ');
    }
    // Whether the first row is drawn in the pane's picture: laid out with its height and inside
    // the page's viewport, its source text among what it draws, and ink where it lies.
    static bool firstRowShows(GlossarySettingsView* pane, const QString& source) {
        app::GlossaryTermList& terms = list(pane);
        if (terms.terms().rowCount() == 0) return false;
        auto* page = pane->findChild<QScrollArea*>();
        const QRect row = terms.visualRect(terms.model()->index(0, 0));
        const QRect inViewport(terms.viewport()->mapTo(page->viewport(), row.topLeft()),
                               row.size());
        if (!terms.isVisible() || row.height() < terms.controlRect(0, Control::remove).height() ||
            !terms.viewport()->rect().contains(row) ||
            !page->viewport()->rect().contains(inViewport) ||
            terms.drawnTexts(0).value(0) != source)
            return false;
        const QImage picture = page->viewport()->grab(inViewport).toImage();
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != picture.pixel(0, 0)) return true;
        return false;
    }
    // The pane shown anew after another, so it reads the store again.
    GlossarySettingsView* reopen() {
        openPane<QWidget>(SettingsPage::general);
        auto* pane = openPane<GlossarySettingsView>(SettingsPage::glossary);
        if (pane) {
            EXPECT_TRUE(settle(pane));
        }
        return pane;
    }
    static std::vector<GlossaryTerm> fullGlossary() {
        std::vector<GlossaryTerm> full;
        for (std::size_t i = 0; i < GlossaryLimit::maxBytes / 32; ++i)
            full.push_back(limitTerm(static_cast<int>(i)));
        return full;
    }
    // A term of exactly 32 bytes against the glossary's limit: maxBytes / 32 of them fill it.
    static GlossaryTerm limitTerm(int i) {
        char source[8];
        std::snprintf(source, sizeof source, "t%04d", i);
        return term(source, std::string(22, 'x'));
    }
    // What runProgram does once the loop has ended and its dispatcher is closed: the container
    // goes, its windows first.
    void endTheRun() {
        app::AppContainer::setShared(nullptr);
        container.reset();
    }
    // On a pane opened anew over "keep" and "gone": another program takes the glossary's write
    // lock, an import is confirmed and waits for it, and behind it, as the user makes them,
    // three steps of "keep", the delete of "gone", the add of "added" and the import of "late".
    // The pane shows the steps and the delete at once.
    struct QueuedBehindAnImport {
        static constexpr std::int64_t imported = 200;
        void make(GlossaryPaneTest& test) {
            if (!test.dispatcher)
                test.dispatcher = std::make_unique<ScopedMainThread>(
                    std::make_shared<app::QtMainThreadDispatcher>(qApp));
            GlossarySettingsView* pane = test.open();
            ASSERT_NE(pane, nullptr);
            GlossaryStore& store = *test.container->glossaryStore();
            store.clear();
            store.add(term("gone", "去"));
            store.add(term("keep", "留"));
            pane = test.reopen();
            ASSERT_EQ(rows(pane), 2u);
            const fs::path first = test.dir / "first.csv";
            writeLimitTerms(first, imported);
            const fs::path second = test.dir / "second.csv";
            std::ofstream(second) << "late,迟\n";
            lock.emplace(store.path());
            lock->exec("BEGIN IMMEDIATE");

            pane->importButton()->click();
            ASSERT_TRUE(test.answerFileDialog(QString::fromStdString(first.string())));
            stepBy(pane, 0, 3);
            EXPECT_EQ(drawn(pane, 0), QString::fromUtf8("keep → 留 优先级 3"));
            click(pane, 1, Control::remove);
            test.type(pane, "added", "加");
            pane->addButton()->click();
            pane->importButton()->click();
            ASSERT_TRUE(test.answerFileDialog(QString::fromStdString(second.string())));
            EXPECT_TRUE(presenter(pane)->busy());
            EXPECT_EQ(store.count(), 2) << "all of it waits behind the import";
            path = store.path();
            made_ = true;
        }
        bool made() const { return made_; }
        GlossaryStore& stored() {
            if (!file) file.emplace(path);
            return *file;
        }
        bool has(const std::string& source) {
            const auto terms = stored().all();
            return std::any_of(terms.begin(), terms.end(),
                               [&](const GlossaryTerm& t) { return t.source == source; });
        }
        int stepped() {
            for (const GlossaryTerm& t : stored().all())
                if (t.source == "keep") return t.priority;
            return -1;
        }

        std::optional<SQLiteDatabase> lock;
        std::string path;
        std::optional<GlossaryStore> file;
        bool made_ = false;
    };
    // A CSV file of the first `count` such terms, as a user's import would bring them.
    static void writeLimitTerms(const fs::path& file, std::size_t count) {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < count; ++i) {
            const GlossaryTerm t = limitTerm(static_cast<int>(i));
            out << t.source << ',' << t.target << '\n';
        }
    }
};

} // namespace

TEST_F(GlossaryPaneTest, addPriorityDeleteAndPersonaReachTheStoreAndRaiseThePromptVersion) {
    GlossarySettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->countLabel()->text(), QString::fromUtf8("术语表（0）"));
    EXPECT_TRUE(pane->emptyLabel()->isVisible());
    EXPECT_FALSE(pane->exportButton()->isEnabled());
    EXPECT_FALSE(pane->addButton()->isEnabled());

    std::int64_t version = PromptContext::shared().version();
    type(pane, "cloud", "云", "IT", 2);
    ASSERT_TRUE(pane->addButton()->isEnabled());
    pane->addButton()->click();
    EXPECT_TRUE(pane->sourceInput()->text().isEmpty()) << "cleared at the add";
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(stored(), (std::vector{term("cloud", "云", "IT", 2)}));
    EXPECT_EQ(pane->priorityInput()->value(), 0);
    EXPECT_EQ(pane->countLabel()->text(), QString::fromUtf8("术语表（1）"));
    EXPECT_GT(PromptContext::shared().version(), version);
    EXPECT_EQ(PromptContext::shared().snapshot().glossary,
              (std::vector<GlossaryPair>{{"cloud", "云"}}));

    // Spaces are a term as typed; the newer of equal priorities comes first.
    type(pane, "  ", "空格", "", 2);
    QTest::keyClick(pane->targetInput(), Qt::Key_Return);
    type(pane, "model", "模型");
    pane->addButton()->click();
    ASSERT_TRUE(settle(pane));
    ASSERT_EQ(rows(pane), 3u);
    EXPECT_EQ(stored()[0], term("  ", "空格", "", 2));
    EXPECT_EQ(stored()[2], term("model", "模型"));

    // Raising the last one's priority moves it to the top, in the store and the list.
    version = PromptContext::shared().version();
    stepBy(pane, 2, 5);
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(stored()[0], term("model", "模型", "", 5));
    EXPECT_EQ(drawn(pane, 0), QString::fromUtf8("model → 模型 优先级 5"));
    EXPECT_GT(PromptContext::shared().version(), version);

    version = PromptContext::shared().version();
    click(pane, 0, Control::remove);
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_EQ(rows(pane), 2u);
    EXPECT_GT(PromptContext::shared().version(), version);

    version = PromptContext::shared().version();
    pane->personaPicker()->setFocus();
    QTest::keyClick(pane->personaPicker(), Qt::Key_Down);
    EXPECT_EQ(container->settings().translationPersona(), TranslationPersona::formal);
    EXPECT_EQ(PromptContext::shared().snapshot().persona, TranslationPersona::formal);
    EXPECT_GT(PromptContext::shared().version(), version);
    test::capture(container->settingsWindow().window(), "settings-glossary");
}

// A full glossary refuses the term: the inputs empty as after every add, and the pane says why.
TEST_F(GlossaryPaneTest, aRefusedInsertClearsTheInputsAndSaysWhy) {
    ASSERT_NE(open(), nullptr);
    const std::vector<GlossaryTerm> full = fullGlossary();
    ASSERT_EQ(container->glossaryStore()->importTerms(full), static_cast<int>(full.size()));
    GlossarySettingsView* pane = reopen();

    type(pane, "cloud", "云", "IT", 3);
    pane->addButton()->click();
    ASSERT_TRUE(settle(pane));
    EXPECT_TRUE(pane->sourceInput()->text().isEmpty());
    EXPECT_TRUE(pane->targetInput()->text().isEmpty());
    EXPECT_TRUE(pane->domainInput()->text().isEmpty());
    EXPECT_EQ(pane->priorityInput()->value(), 0);
    ASSERT_FALSE(pane->addProblem()->isHidden());
    EXPECT_EQ(pane->addProblem()->text(),
              QString::fromUtf8("未能添加：") + QString::fromUtf8(GlossaryLimit::fullMessage));
    EXPECT_EQ(container->glossaryStore()->count(), static_cast<std::int64_t>(full.size()));
    EXPECT_EQ(rows(pane), full.size());
    test::capture(container->settingsWindow().window(), "settings-glossary-refused");
    EXPECT_TRUE(firstRowShows(pane, "t1023")) << "a full glossary draws its rows";

    // The next add that goes through hides it again.
    container->glossaryStore()->remove(listed(pane, 0).id);
    type(pane, "cloud", "云");
    pane->addButton()->click();
    ASSERT_TRUE(settle(pane));
    EXPECT_TRUE(pane->addProblem()->isHidden());
    EXPECT_EQ(stored().front(), term("cloud", "云"));
}

// With a full glossary shown, a step of one term's priority or its delete is that one change to
// the list: a row that moves, or one that goes, and every other row stays as it was, never the
// whole list made anew. The rows stay in the store's order on the screen, and a term listed under
// a kept id shows its own texts.
TEST_F(GlossaryPaneTest, aChangeOfOneTermKeepsTheOtherRowsOfAFullGlossary) {
    ASSERT_NE(open(), nullptr);
    const std::vector<GlossaryTerm> full = fullGlossary();
    ASSERT_EQ(container->glossaryStore()->importTerms(full), static_cast<int>(full.size()));
    GlossarySettingsView* pane = reopen();
    ASSERT_EQ(rows(pane), full.size());

    // What the list went through since remember(): how often it was made anew, and the rows
    // that moved or went, one change at a time.
    const app::GlossaryTermModel& model = list(pane).terms();
    int madeAnew = 0;
    std::vector<std::pair<int, int>> moved;
    std::vector<int> gone;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++madeAnew; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [&](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                         EXPECT_EQ(first, last);
                         moved.emplace_back(first, to);
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) {
                         EXPECT_EQ(first, last);
                         gone.push_back(first);
                     });
    const auto remember = [&] {
        madeAnew = 0;
        moved.clear();
        gone.clear();
    };
    // Every row listed is the one it was, in the store's order from top to bottom.
    const auto rowsKeptInOrder = [&] {
        const std::vector<GlossaryTerm> terms = container->glossaryStore()->all();
        if (rows(pane) != terms.size()) return testing::AssertionFailure() << rows(pane);
        if (madeAnew > 0) return testing::AssertionFailure() << "the list made anew";
        for (std::size_t i = 0; i < terms.size(); ++i) {
            const int row = static_cast<int>(i);
            if (listed(pane, row) != terms[i])
                return testing::AssertionFailure() << "order at " << i;
            if (i > 0 && list(pane).visualRect(model.index(row, 0)).y() <=
                             list(pane).visualRect(model.index(row - 1, 0)).y())
                return testing::AssertionFailure() << "row " << i << " drawn out of order";
        }
        return testing::AssertionSuccess();
    };

    remember();
    const std::int64_t raised = listed(pane, 500).id;
    stepBy(pane, 500, 3);
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(listed(pane, 0).id, raised);
    EXPECT_EQ(drawn(pane, 0).right(5), QString::fromUtf8("优先级 3"));
    EXPECT_EQ(moved, (std::vector<std::pair<int, int>>{{500, 0}})) << "one move, to the top";
    EXPECT_TRUE(rowsKeptInOrder());
    // Back down: it returns below the terms that were added after it.
    remember();
    stepBy(pane, 0, -3);
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(listed(pane, 500).id, raised);
    EXPECT_EQ(moved, (std::vector<std::pair<int, int>>{{0, 501}}));
    EXPECT_TRUE(rowsKeptInOrder());

    remember();
    const GlossaryTerm goneTerm = listed(pane, 10);
    click(pane, 10, Control::remove);
    ASSERT_TRUE(settle(pane));
    EXPECT_FALSE(model.rowOf(goneTerm.id).has_value()) << "the deleted term's row goes";
    EXPECT_EQ(gone, std::vector<int>{10});
    EXPECT_EQ(rows(pane), full.size() - 1);
    EXPECT_TRUE(rowsKeptInOrder());
    EXPECT_TRUE(firstRowShows(pane, QString::fromStdString(limitTerm(1023).source)));

    // Emptied and filled again, the store hands out the same ids for other terms.
    GlossaryStore& store = *container->glossaryStore();
    store.clear();
    store.add(term("first", "一", "domain"));
    store.add(term("second", "二"));
    type(pane, "third", "三", "", 1);
    pane->addButton()->click();
    ASSERT_TRUE(settle(pane));
    ASSERT_EQ(rows(pane), 3u);
    EXPECT_EQ(drawn(pane, 0), QString::fromUtf8("third → 三 优先级 1"));
    EXPECT_EQ(drawn(pane, 1), QString::fromUtf8("second → 二 优先级 0"));
    EXPECT_EQ(drawn(pane, 2), QString::fromUtf8("first → 一 domain 优先级 0"));
}

// A glossary filled before there was a limit, three terms with texts of 16 MiB at its top: the
// pane listed nothing (the read stopped at the first of them) after sorting the whole table,
// and did so again at every delete. It lists the leading terms that fit, and a delete brings
// the next one in; the terms it passes over stay stored.
TEST_F(GlossaryPaneTest, aGlossaryFromBeforeTheLimitListsItsLeadingTermsAndDeletesOneAtATime) {
    fs::create_directories(Paths::applicationSupportDir());
    {
        SQLiteDatabase raw((Paths::applicationSupportDir() / GlossaryStore::fileName).string());
        raw.exec("CREATE TABLE glossary(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT "
                 "NULL, target TEXT NOT NULL, domain TEXT NOT NULL DEFAULT '', priority INTEGER "
                 "NOT NULL DEFAULT 0);"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                 "INSERT INTO glossary(source, target) SELECT printf('t%04d', i), "
                 "'xxxxxxxxxxxxxxxxxxxxxx' FROM n;");
        const std::string huge = "hex(zeroblob(8388608))";
        raw.exec("INSERT INTO glossary(source,target,domain,priority) VALUES(" + huge +
                 ",'a','',9), ('b'," + huge + ",'',9), ('c','d'," + huge + ",9)");
    }
    GlossarySettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    const std::size_t fit = GlossaryLimit::maxBytes / 32;
    ASSERT_EQ(rows(pane), fit);
    EXPECT_TRUE(firstRowShows(pane, QString::fromStdString(limitTerm(4999).source)));

    const std::int64_t version = PromptContext::shared().version();
    click(pane, 0, Control::remove);
    ASSERT_TRUE(settle(pane));
    EXPECT_GT(PromptContext::shared().version(), version);
    EXPECT_EQ(rows(pane), fit);
    EXPECT_TRUE(firstRowShows(pane, QString::fromStdString(limitTerm(4998).source)));
    EXPECT_EQ(listed(pane, static_cast<int>(fit) - 1).id, 4999 - static_cast<std::int64_t>(fit) + 1)
        << "the next term came in at the bottom";
    EXPECT_EQ(PromptContext::shared().snapshot().glossary.front().source, "t4998");
    EXPECT_EQ(container->glossaryStore()->count(), 5002);
}

TEST_F(GlossaryPaneTest, csvGoesOutAndComesBackWholeThroughTheFileDialogs) {
    GlossarySettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    GlossaryStore& store = *container->glossaryStore();
    store.add(term("a, b", "甲，乙", "punctuation, too", 3));
    store.add(term("two\nlines", "两\n行"));
    store.add(term("say \"hi\"", "说“嗨”"));
    pane = reopen();
    ASSERT_EQ(rows(pane), 3u);
    const std::vector<GlossaryTerm> before = storedSet();

    const fs::path exported = dir / "out" / "glossary.csv";
    fs::create_directories(exported.parent_path());
    pane->exportButton()->click();
    auto* presenter = pane->findChild<app::GlossarySettingsPresenter*>();
    ASSERT_NE(presenter, nullptr);
    // The text is read off the interface thread; the dialog comes with it.
    ASSERT_TRUE(pumpUntil([&] { return presenter->fileDialog() != nullptr; }));
    EXPECT_EQ(presenter->fileDialog()->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(presenter->fileDialog()->selectedFiles().value(0).endsWith("glossary.csv"));
    ASSERT_TRUE(answerFileDialog(QString::fromStdString(exported.string())));
    const std::string csv = read(exported);
    EXPECT_EQ(csv.rfind("source,target,domain,priority\n", 0), 0u) << csv;
    EXPECT_NE(csv.find("\"a, b\",甲，乙,\"punctuation, too\",3\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"two\nlines\",\"两\n行\",,0\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"say \"\"hi\"\"\""), std::string::npos) << csv;
    EXPECT_TRUE(pane->exportProblem()->isHidden()) << "a written export says nothing";

    store.clear();
    // Back in with a Chinese header and two lines that hold no term.
    const fs::path incoming = dir / "in.csv";
    std::string edited = csv;
    edited.replace(0, std::string("source,target,domain,priority").size(), "原文,译文,领域,优先级");
    edited += "only a source\n,no source\n";
    std::ofstream(incoming, std::ios::binary) << edited;
    const std::int64_t version = PromptContext::shared().version();
    pane->importButton()->click();
    ASSERT_TRUE(answerFileDialog(QString::fromStdString(incoming.string())));
    // The file is read off the interface thread; the terms land a moment later.
    ASSERT_TRUE(pumpUntil([&] { return PromptContext::shared().version() > version; }));
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(storedSet(), before);
    EXPECT_EQ(rows(pane), 3u);
    EXPECT_TRUE(pane->importProblem()->isHidden());
    // The pane tells nothing of it: neither the count nor the lines left out.
    for (const QLabel* label : pane->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisible() && label->text().contains(QString::fromUtf8("导入")))
            << label->text().toStdString();
    test::capture(container->settingsWindow().window(), "settings-glossary-imported");

    // A location that cannot be written: the dialog closes as after a save, so the pane says it.
    const fs::path notAFolder = dir / "plain-file";
    std::ofstream(notAFolder) << "x";
    pane->exportButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return presenter->fileDialog() != nullptr; }));
    emit presenter->fileDialog()->fileSelected(
        QString::fromStdString((notAFolder / "glossary.csv").string()));
    presenter->fileDialog()->close();
    ASSERT_FALSE(pane->exportProblem()->isHidden());
    EXPECT_TRUE(pane->exportProblem()->text().startsWith(QString::fromUtf8("导出失败：")))
        << pane->exportProblem()->text().toStdString();
    test::capture(container->settingsWindow().window(), "settings-glossary-export-failed");

    // Cancelling a dialog changes nothing.
    pane->importButton()->click();
    ASSERT_NE(presenter->fileDialog(), nullptr);
    presenter->fileDialog()->reject();
    EXPECT_EQ(storedSet(), before);
}

// A file that is not UTF-8 stops the import without a word; one that runs past the glossary's
// limit keeps the terms before it, and the pane says where it stopped. The prompt gets them.
TEST_F(GlossaryPaneTest, anImportThatStopsKeepsWhatCameBeforeIt) {
    GlossarySettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    const fs::path legacy = dir / "legacy.csv";
    std::ofstream(legacy, std::ios::binary) << "bad,坏\nlatin,caf\xE9\n";
    pane->importButton()->click();
    ASSERT_TRUE(answerFileDialog(QString::fromStdString(legacy.string())));
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(container->glossaryStore()->count(), 0);
    EXPECT_TRUE(pane->importProblem()->isHidden());

    const std::size_t fit = GlossaryLimit::maxBytes / 32;
    const fs::path large = dir / "large.csv";
    writeLimitTerms(large, fit + 500);
    pane->importButton()->click();
    ASSERT_TRUE(answerFileDialog(QString::fromStdString(large.string())));
    ASSERT_TRUE(pumpUntil([&] { return !pane->importProblem()->isHidden(); }));
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(pane->importProblem()->text(), QString::fromUtf8("已导入 %1 条后停止：").arg(fit) +
                                                 QString::fromUtf8(GlossaryLimit::fullMessage));
    EXPECT_EQ(container->glossaryStore()->count(), static_cast<std::int64_t>(fit));
    EXPECT_EQ(rows(pane), fit);
    EXPECT_EQ(PromptContext::shared().snapshot().glossary.size(), fit);
    test::capture(container->settingsWindow().window(), "settings-glossary-import-stopped");
    EXPECT_TRUE(firstRowShows(pane, QString::fromStdString(limitTerm(fit - 1).source)));
}

TEST_F(GlossaryPaneTest, importedPrioritiesOutsideTheRangeShowClampedAndStayAsImported) {
    GlossarySettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    container->glossaryStore()->importCSV("high,高,,15\nlow,低,,-3\n");
    openPane<QWidget>(SettingsPage::about);
    pane = openPane<GlossarySettingsView>(SettingsPage::glossary);
    ASSERT_TRUE(settle(pane));
    ASSERT_EQ(rows(pane), 2u);
    EXPECT_EQ(drawn(pane, 0), QString::fromUtf8("high → 高 优先级 9"));
    EXPECT_EQ(drawn(pane, 1), QString::fromUtf8("low → 低 优先级 0"));
    EXPECT_EQ(stored(), (std::vector{term("high", "高", "", 15), term("low", "低", "", -3)}));
}

// Without its store the pane is an empty list: adding and importing reach no storage (an add
// empties the inputs and says it went nowhere), only the persona works.
TEST_F(GlossaryPaneTest, withoutItsStoreThePaneIsAnEmptyListAndOnlyThePersonaWorks) {
    fs::create_directories(app::AppContainer::appSupportFile("glossary.sqlite"));
    GlossarySettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(container->glossaryStore(), nullptr);
    EXPECT_EQ(pane->countLabel()->text(), QString::fromUtf8("术语表（0）"));
    EXPECT_TRUE(pane->emptyLabel()->isVisible());
    EXPECT_FALSE(pane->exportButton()->isEnabled()) << "by the empty list";
    EXPECT_TRUE(pane->importButton()->isEnabled());
    type(pane, "cloud", "云");
    ASSERT_TRUE(pane->addButton()->isEnabled());
    pane->addButton()->click();
    EXPECT_TRUE(pane->sourceInput()->text().isEmpty());
    EXPECT_FALSE(pane->addProblem()->isHidden());
    EXPECT_EQ(rows(pane), 0u);

    const fs::path incoming = dir / "in.csv";
    std::ofstream(incoming) << "source,target\nb,乙\n";
    pane->importButton()->click();
    ASSERT_TRUE(answerFileDialog(QString::fromStdString(incoming.string())));
    EXPECT_EQ(rows(pane), 0u);
    pane->personaPicker()->setFocus();
    QTest::keyClick(pane->personaPicker(), Qt::Key_Down);
    EXPECT_EQ(container->settings().translationPersona(), TranslationPersona::formal);
    EXPECT_TRUE(PromptContext::shared().snapshot().glossary.empty());
    test::capture(container->settingsWindow().window(), "settings-glossary-no-store");
}

// CSV files that fill the glossary with short terms, imported through the pane and then opened
// anew: the interface thread never stays away from its loop for long, however many terms the
// list shows. One file fits exactly; the other runs past the limit, and the terms before it stay.
TEST_F(GlossaryPaneTest, importingAndOpeningAFullGlossaryKeepsTheInterfaceAnswering) {
    using namespace std::chrono_literals;
    // How long the interface thread may be away: it answers a person at once. The margin over
    // 100 ms is for a machine busy with other work (a full list built row by row held it for
    // seconds).
    constexpr auto interfaceLatency = 250ms;
    struct Case {
        const char* name;
        std::size_t lines;     // in the file
        std::size_t sourceLen; // each term's source, in bytes, beside a 1-byte target
        std::size_t kept;
    };
    for (const Case& c : {Case{"4096-fit", 4096, 2, 4096}, Case{"4681-cut", 5000, 1, 4681}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(GlossaryLimit::maxBytes /
                      GlossaryLimit::bytes(std::string(c.sourceLen, 'a'), "b"),
                  c.kept);
        GlossarySettingsView* pane = container ? reopen() : open();
        ASSERT_NE(pane, nullptr);
        container->glossaryStore()->clear();
        pane = reopen();
        const fs::path file = dir / (std::string(c.name) + ".csv");
        {
            // Sources differ while they can: 64 letters to a byte.
            static constexpr char letters[] =
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
            std::ofstream out(file, std::ios::binary);
            out << "source,target\n";
            for (std::size_t i = 0; i < c.lines; ++i) {
                std::string source;
                for (std::size_t k = 0, n = i; k < c.sourceLen; ++k, n /= 64)
                    source += letters[n % 64];
                out << source << ',' << letters[i % 26] << '\n';
            }
        }
        const QString full = QString::fromUtf8("术语表（%1）").arg(c.kept);
        pane->importButton()->click();
        QFileDialog* dialog = shownFileDialog();
        ASSERT_NE(dialog, nullptr);
        {
            // From the user's open button until the list shows the whole glossary.
            test::Heartbeat heartbeat;
            ASSERT_TRUE(answer(dialog, QString::fromStdString(file.string())));
            ASSERT_TRUE(pumpUntil([&] { return pane->countLabel()->text() == full; }, 30s));
            EXPECT_LT(heartbeat.longestGap(), interfaceLatency) << "importing";
        }
        EXPECT_EQ(container->glossaryStore()->count(), static_cast<std::int64_t>(c.kept));
        EXPECT_EQ(pane->importProblem()->isHidden(), c.kept == c.lines);
        EXPECT_EQ(PromptContext::shared().snapshot().glossary.size(), c.kept);
        {
            // The pane left and opened again reads the whole glossary anew.
            test::Heartbeat heartbeat;
            pane = reopen();
            ASSERT_NE(pane, nullptr);
            ASSERT_TRUE(pumpUntil([&] { return pane->countLabel()->text() == full; }, 30s));
            pumpUntil([] { return false; }, 100ms);
            EXPECT_LT(heartbeat.longestGap(), interfaceLatency) << "opening";
        }
        if (c.kept == c.lines) {
            test::capture(container->settingsWindow().window(), "settings-glossary-full");
            container->settingsStore().setAppearance(AppSettings::Appearance::dark);
            test::capture(container->settingsWindow().window(), "settings-glossary-full-dark");
            container->settingsStore().setAppearance(AppSettings::Appearance::light);
        }
    }
}

// An import confirmed and the pane left at once, before anything could answer: the import goes
// through all the same, and the prompts get its terms though no pane is there to take the answer.
TEST_F(GlossaryPaneTest, anImportReachesThePromptsWhenThePaneIsLeftBeforeItsAnswer) {
    GlossarySettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    const std::size_t fit = GlossaryLimit::maxBytes / 32;
    const fs::path file = dir / "full.csv";
    writeLimitTerms(file, fit);
    pane->importButton()->click();
    QFileDialog* dialog = shownFileDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(file.string()));
    static_cast<QDialog*>(dialog)->accept();
    // No event has run since the open button: the pane goes with its presenter.
    openPane<QWidget>(SettingsPage::general);
    ASSERT_TRUE(pumpUntil([&] {
        return PromptContext::shared().snapshot().glossary.size() == fit;
    })) << PromptContext::shared().snapshot().glossary.size();
    EXPECT_EQ(container->glossaryStore()->count(), static_cast<std::int64_t>(fit));
    EXPECT_EQ(PromptContext::shared().snapshot().glossary, container->glossaryStore()->pairs());
    pane = openPane<GlossarySettingsView>(SettingsPage::glossary);
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(rows(pane), fit);
}

// The program ending while a full import runs, as its end goes: the container and its windows
// first, then a bounded wait for the threads. The import's thread ends within that bound over
// its own connection, and the file holds the whole import.
TEST_F(GlossaryPaneTest, theProgramEndingDuringAnImportEndsItsThreadWithinTheBound) {
    GlossarySettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    const std::size_t fit = GlossaryLimit::maxBytes / 32;
    const fs::path file = dir / "full.csv";
    writeLimitTerms(file, fit + 500);
    pane->importButton()->click();
    QFileDialog* dialog = shownFileDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(file.string()));
    static_cast<QDialog*>(dialog)->accept();
    app::AppContainer::setShared(nullptr);
    container.reset();
    dispatcher.reset();
    EXPECT_TRUE(BackgroundThreads::waitForAll(app::backgroundThreadsEndBound));
    // What the threads posted meets no pane and no container.
    QCoreApplication::processEvents();
    GlossaryStore after(GlossaryStore::defaultPath().string());
    EXPECT_EQ(after.count(), static_cast<std::int64_t>(fit));
}

// The end of a run as runProgram makes it: the loop's dispatcher closed, then the container
// and its windows, then a bounded wait for the threads. Changes of every kind queued behind an
// import that waits for another program's write lock still reach the file within that bound,
// whether the import still waits at the end (its lock let go just after) or ended before it, its
// answer dropped by the closed loop.
TEST_F(GlossaryPaneTest, theEndOfTheRunFinishesTheChangesQueuedBehindRunningWork) {
    for (const bool importEndsFirst : {false, true}) {
        SCOPED_TRACE(importEndsFirst ? "the import ended first" : "the import still waits");
        QueuedBehindAnImport queued;
        queued.make(*this);
        ASSERT_TRUE(queued.made());
        MainThread::dispatcher()->close();
        if (importEndsFirst) {
            queued.lock->exec("ROLLBACK");
            ASSERT_TRUE(BackgroundThreads::waitForAll(app::backgroundThreadsEndBound));
            ASSERT_EQ(queued.stored().count(), QueuedBehindAnImport::imported + 2)
                << "the import alone, its answer dropped";
        }
        endTheRun();
        if (!importEndsFirst) queued.lock->exec("ROLLBACK");
        EXPECT_TRUE(BackgroundThreads::waitForAll(app::backgroundThreadsEndBound));
        EXPECT_EQ(queued.stepped(), 3) << "each step";
        EXPECT_FALSE(queued.has("gone")) << "the delete";
        EXPECT_TRUE(queued.has("added")) << "the add";
        EXPECT_TRUE(queued.has("late")) << "the second import";
        EXPECT_EQ(queued.stored().count(), QueuedBehindAnImport::imported + 3);
        dispatcher.reset();
        QCoreApplication::processEvents();
    }
}

// What the end of the run cannot finish, the log names: the changes still waiting when the
// bound has passed (the import still waits for the lock), or all of them when no thread is to be
// had. None of them is made afterwards.
TEST_F(GlossaryPaneTest, theEndOfTheRunNamesInTheLogTheChangesItCouldNotFinish) {
    using namespace std::chrono_literals;
    const std::string named =
        "退出时术语表还有 6 项操作未能完成：更新术语优先级、更新术语优先级、更新术语优先级、"
        "删除术语、添加术语、导入术语表";
    for (const bool noThread : {false, true}) {
        SCOPED_TRACE(noThread ? "no thread" : "the bound passes");
        QueuedBehindAnImport queued;
        queued.make(*this);
        ASSERT_TRUE(queued.made());
        MainThread::dispatcher()->close();
        test::ScopedLogCapture log;
        {
            std::optional<BackgroundThreads::ScopedStartFailure> refused;
            if (noThread) refused.emplace();
            const auto start = std::chrono::steady_clock::now();
            endTheRun();
            ASSERT_TRUE(
                pumpUntil([&] { return log.sink().allText().find(named) != std::string::npos; },
                          app::backgroundThreadsEndBound + 5s))
                << log.sink().allText();
            const auto waited = std::chrono::steady_clock::now() - start;
            if (noThread)
                EXPECT_NE(log.sink().allText().find(BackgroundThreads::startFailureMessage),
                          std::string::npos);
            else
                EXPECT_GE(waited, app::backgroundThreadsEndBound) << "not before the bound";
        }
        queued.lock->exec("ROLLBACK");
        EXPECT_TRUE(BackgroundThreads::waitForAll(app::backgroundThreadsEndBound));
        EXPECT_EQ(queued.stored().count(), QueuedBehindAnImport::imported + 2);
        EXPECT_EQ(queued.stepped(), 0);
        EXPECT_TRUE(queued.has("gone"));
        EXPECT_FALSE(queued.has("added"));
        dispatcher.reset();
        QCoreApplication::processEvents();
    }
}

// A change whose listing cannot be read at first: read again at once, it reaches the prompts
// and the pane. When it cannot be read again either, the prompts keep the glossary they held,
// never an empty one, and the next listing that is read (the pane shown anew) reaches them.
TEST_F(GlossaryPaneTest, aChangeWhoseListingFailsKeepsThePromptsGlossaryUntilOneIsRead) {
    struct Case {
        const char* name;
        int failures;
    };
    const std::vector<GlossaryPair> before{{"cloud", "云"}};
    const std::vector<GlossaryPair> after{{"model", "模型"}, {"cloud", "云"}};
    for (const Case& c : {Case{"fails once", 1}, Case{"fails twice", 2}}) {
        SCOPED_TRACE(c.name);
        // Before the lane's connection opens, with the pane.
        ListingFailsAfterAChange faults;
        GlossarySettingsView* pane = container ? reopen() : open();
        ASSERT_NE(pane, nullptr);
        container->glossaryStore()->clear();
        type(pane, "cloud", "云");
        pane->addButton()->click();
        ASSERT_TRUE(settle(pane));
        ASSERT_EQ(PromptContext::shared().snapshot().glossary, before);

        const int failedBefore = ListingFailsAfterAChange::failed();
        faults.arm(c.failures);
        type(pane, "model", "模型");
        pane->addButton()->click();
        ASSERT_TRUE(settle(pane));
        EXPECT_EQ(ListingFailsAfterAChange::failed() - failedBefore, c.failures);
        EXPECT_EQ(container->glossaryStore()->count(), 2);
        if (c.failures == 1) {
            EXPECT_EQ(PromptContext::shared().snapshot().glossary, after);
            EXPECT_EQ(rows(pane), 2u);
            EXPECT_TRUE(pane->readProblem()->isHidden());
            continue;
        }
        EXPECT_EQ(PromptContext::shared().snapshot().glossary, before) << "kept, not emptied";
        EXPECT_FALSE(pane->readProblem()->isHidden());
        pane = reopen();
        EXPECT_EQ(PromptContext::shared().snapshot().glossary, after);
        EXPECT_EQ(rows(pane), 2u);
    }
}

// No thread to be had: the glossary cannot be read, so the pane claims no count and no
// "暂无术语" but says why; an import says why too and adds nothing. Once threads come back, a
// visit lists the terms, and a step taken while they are gone again goes back to the stored
// priority.
TEST_F(GlossaryPaneTest, withoutAThreadThePaneSaysWhyRatherThanShowAnEmptyGlossary) {
    ASSERT_NE(open(), nullptr);
    container->glossaryStore()->add(term("cloud", "云"));
    container->glossaryStore()->add(term("model", "模型"));
    const fs::path incoming = dir / "in.csv";
    std::ofstream(incoming) << "source,target\nb,乙\n";
    const QString noThread = QString::fromUtf8(BackgroundThreads::startFailureMessage);
    {
        BackgroundThreads::ScopedStartFailure noThreads;
        GlossarySettingsView* pane = reopen();
        ASSERT_NE(pane, nullptr);
        ASSERT_FALSE(pane->readProblem()->isHidden());
        EXPECT_EQ(pane->readProblem()->text(), QString::fromUtf8("未能读取术语表：") + noThread);
        EXPECT_EQ(pane->countLabel()->text(), QString::fromUtf8("术语表"));
        EXPECT_FALSE(pane->emptyLabel()->isVisible());
        EXPECT_FALSE(pane->exportButton()->isEnabled());
        EXPECT_EQ(rows(pane), 0u);
        test::capture(container->settingsWindow().window(), "settings-glossary-no-thread");

        pane->importButton()->click();
        ASSERT_TRUE(answerFileDialog(QString::fromStdString(incoming.string())));
        ASSERT_TRUE(settle(pane));
        ASSERT_FALSE(pane->importProblem()->isHidden());
        EXPECT_EQ(pane->importProblem()->text(), noThread);
        EXPECT_EQ(container->glossaryStore()->count(), 2);
    }
    GlossarySettingsView* pane = reopen();
    EXPECT_TRUE(pane->readProblem()->isHidden());
    EXPECT_EQ(pane->countLabel()->text(), QString::fromUtf8("术语表（2）"));
    ASSERT_EQ(rows(pane), 2u);
    EXPECT_EQ(listed(pane, 0).source, "model");

    // A step the store never saw goes back, though an export asked for after it lists
    // nothing: the row returns to where the store keeps it.
    {
        BackgroundThreads::ScopedStartFailure noThreads;
        stepBy(pane, 1, 1);
        EXPECT_EQ(listed(pane, 0).source, "cloud") << "the step shows before the store answers";
        pane->exportButton()->click();
        ASSERT_TRUE(settle(pane));
        ASSERT_FALSE(pane->readProblem()->isHidden());
        EXPECT_EQ(pane->readProblem()->text(), QString::fromUtf8("未能读取术语表：") + noThread);
        EXPECT_EQ(pane->exportProblem()->text(), QString::fromUtf8("导出失败：") + noThread);
        EXPECT_EQ(drawn(pane, 0).toStdString(), "model → 模型 优先级 0");
        EXPECT_EQ(drawn(pane, 1).toStdString(), "cloud → 云 优先级 0");
    }
    for (const GlossaryTerm& kept : container->glossaryStore()->all())
        EXPECT_EQ(kept.priority, 0) << kept.source;
}

// The CSV dialogs open in the home folder, never in the working directory the program was
// started from, then in the folder of the file last chosen in either, for the rest of the run.
// A cancelled dialog leaves the folder as it was.
TEST_F(GlossaryPaneTest, theFileDialogsOpenAtHomeThenWhereTheLastFileWasChosen) {
    const QString home = QDir(QDir::homePath()).canonicalPath();
    ASSERT_NE(QDir::current().canonicalPath(), home) << "the two cannot be told apart here";
    ASSERT_NE(open(), nullptr);
    container->glossaryStore()->add(term("cloud", "云"));
    GlossarySettingsView* pane = reopen();
    const auto opensIn = [](QFileDialog* dialog) {
        return dialog ? dialog->directory().canonicalPath().toStdString() : std::string("none");
    };
    const auto folder = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        return fs::canonical(file.parent_path()).string();
    };

    pane->importButton()->click();
    QFileDialog* dialog = shownFileDialog();
    EXPECT_EQ(opensIn(dialog), home.toStdString());
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    pane->exportButton()->click();
    dialog = shownFileDialog();
    EXPECT_EQ(opensIn(dialog), home.toStdString()) << "after a cancel";
    const fs::path exported = dir / "exports" / "glossary.csv";
    const std::string exports = folder(exported);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(answer(dialog, QString::fromStdString(exported.string())));
    ASSERT_TRUE(fs::exists(exported));

    pane->importButton()->click();
    dialog = shownFileDialog();
    EXPECT_EQ(opensIn(dialog), exports);
    const fs::path incoming = dir / "imports" / "in.csv";
    const std::string imports = folder(incoming);
    std::ofstream(incoming) << "model,模型\n";
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(answer(dialog, QString::fromStdString(incoming.string())));
    ASSERT_TRUE(settle(pane));
    ASSERT_EQ(rows(pane), 2u);

    // A pane shown anew keeps the run's folder.
    pane = reopen();
    pane->exportButton()->click();
    dialog = shownFileDialog();
    EXPECT_EQ(opensIn(dialog), imports);
    if (dialog) dialog->reject();
}

// The keyboard reaches the rows as it reached a column of spin boxes: Tab comes into the list at
// the first term and Shift+Tab at the last, Up, Down, Page Up and Page Down step the current
// term's priority and a digit sets it, Tab and Shift+Tab go from term to term and out of the list
// past its ends. The term keeps the keyboard as its priority moves it, and keys pressed faster
// than the store answers reach it in their order.
TEST_F(GlossaryPaneTest, theKeyboardWalksTheTermsAndStepsOrSetsTheirPriorities) {
    ASSERT_NE(open(), nullptr);
    GlossaryStore& store = *container->glossaryStore();
    store.add(term("a", "甲"));
    store.add(term("b", "乙"));
    store.add(term("c", "丙"));
    GlossarySettingsView* pane = reopen();
    ASSERT_EQ(rows(pane), 3u);
    QWidget* window = container->settingsWindow().window();
    window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
    app::GlossaryTermList& terms = list(pane);
    const auto current = [&] { return terms.currentIndex().row(); };
    const auto currentSource = [&] { return listed(pane, current()).source; };

    pane->importButton()->setFocus();
    QTest::keyClick(pane->importButton(), Qt::Key_Tab);
    ASSERT_TRUE(terms.hasFocus());
    EXPECT_EQ(currentSource(), "c");
    QTest::keyClick(&terms, Qt::Key_Up); // c 1
    EXPECT_EQ(drawn(pane, 0), QString::fromUtf8("c → 丙 优先级 1"));
    QTest::keyClick(&terms, Qt::Key_Tab);
    EXPECT_EQ(currentSource(), "b");
    QTest::keyClick(&terms, Qt::Key_7); // b 7: to the top, the keyboard with it
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(currentSource(), "b");
    QTest::keyClick(&terms, Qt::Key_PageDown); // b 0: below c again
    EXPECT_EQ(current(), 1);
    QTest::keyClick(&terms, Qt::Key_PageUp); // b 9
    QTest::keyClick(&terms, Qt::Key_Down);   // b 8
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(drawn(pane, 0), QString::fromUtf8("b → 乙 优先级 8"));
    QTest::keyClick(&terms, Qt::Key_Tab); // c
    QTest::keyClick(&terms, Qt::Key_Tab); // a
    EXPECT_EQ(currentSource(), "a");
    QTest::keyClick(&terms, Qt::Key_Down); // a stays at 0
    QTest::keyClick(&terms, Qt::Key_Tab);
    EXPECT_FALSE(terms.hasFocus()) << "Tab past the last term leaves the list";
    EXPECT_TRUE(pane->sourceInput()->hasFocus());
    QTest::keyClick(pane->sourceInput(), Qt::Key_Backtab);
    ASSERT_TRUE(terms.hasFocus());
    EXPECT_EQ(currentSource(), "a");

    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(stored(), (std::vector{term("b", "乙", "", 8), term("c", "丙", "", 1),
                                     term("a", "甲", "", 0)}));
    EXPECT_EQ(drawn(pane, 0), QString::fromUtf8("b → 乙 优先级 8"));
}

// The stepper's arrows read in both themes: one that steps stands out from its button as a
// caption does (it is as small), and one at the end of the range (no down at 0, no up at 9)
// shows dimmer, below what a control that acts needs, but is still seen.
TEST_F(GlossaryPaneTest, theStepperArrowsReadInBothThemesAtTheEndsOfTheRangeToo) {
    ASSERT_NE(open(), nullptr);
    container->glossaryStore()->add(term("low", "低", "", 0));
    container->glossaryStore()->add(term("high", "高", "", 9));
    GlossarySettingsView* pane = reopen();
    ASSERT_EQ(rows(pane), 2u);
    app::GlossaryTermList& terms = list(pane);
    // The contrast of an arrow with its button, inside the button's edges: the button is the
    // median colour there, the arrow the colour furthest from it.
    const auto arrow = [&](const QImage& picture, int row, Control control) {
        const QRect inner = terms.controlRect(row, control).adjusted(2, 1, -2, -1);
        std::vector<QRgb> pixels;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x)
                pixels.push_back(picture.pixel(x, y));
        std::sort(pixels.begin(), pixels.end(), [](QRgb a, QRgb b) { return qGray(a) < qGray(b); });
        const QColor button(pixels[pixels.size() / 2]);
        double most = 1;
        for (const QRgb pixel : pixels)
            most = std::max(most, app::tone::contrastRatio(QColor(pixel), button));
        return most;
    };
    for (const auto appearance : {AppSettings::Appearance::light, AppSettings::Appearance::dark}) {
        const bool dark = appearance == AppSettings::Appearance::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        container->settingsStore().setAppearance(appearance);
        QApplication::processEvents();
        const QImage picture = terms.viewport()->grab().toImage();
        const double steps = std::min(arrow(picture, 1, Control::stepUp),    // 0 up
                                      arrow(picture, 0, Control::stepDown)); // 9 down
        EXPECT_GE(steps, app::tone::minimumContrast);
        for (const double end : {arrow(picture, 0, Control::stepUp), // 9 up
                                 arrow(picture, 1, Control::stepDown)}) {
            EXPECT_GE(end, 2.0) << "seen";
            EXPECT_LT(end, app::tone::minimumEdgeContrast) << "dimmer";
        }
        test::capture(container->settingsWindow().window(),
                      dark ? "settings-glossary-stepper-dark" : "settings-glossary-stepper-light");
        // The two steppers, ten times as large.
        const QRect steppers = terms.controlRect(0, Control::stepUp)
                                   .united(terms.controlRect(1, Control::stepDown))
                                   .adjusted(-24, -3, 3, 3);
        EXPECT_TRUE(picture.copy(steppers)
                        .scaled(steppers.size() * 10, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                        .save(test::screenshotFile(dark ? "settings-glossary-steppers-dark.png"
                                                        : "settings-glossary-steppers-light.png")));
    }
    container->settingsStore().setAppearance(AppSettings::Appearance::light);
}

// The wheel over a stepper scrolls the page, as anywhere else over the list: passing over
// the rows of a full glossary changes no priority.
TEST_F(GlossaryPaneTest, theWheelOverAStepperScrollsThePageAndStepsNothing) {
    ASSERT_NE(open(), nullptr);
    const std::vector<GlossaryTerm> full = fullGlossary();
    ASSERT_EQ(container->glossaryStore()->importTerms(full), static_cast<int>(full.size()));
    GlossarySettingsView* pane = reopen();
    auto* page = pane->findChild<QScrollArea*>();
    app::GlossaryTermList& terms = list(pane);
    const int before = page->verticalScrollBar()->value();
    const QPoint at = terms.controlRect(3, Control::stepUp).center();
    QWheelEvent wheel(at, terms.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As the window system delivers it (QTest's way): an event the list leaves goes on to the
    // widgets around it, the page among them.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(terms.viewport(), &wheel);
    EXPECT_GT(page->verticalScrollBar()->value(), before);
    EXPECT_FALSE(presenter(pane)->busy());
    EXPECT_EQ(container->glossaryStore()->all(), terms.terms().terms()) << "nothing stepped";
}

// Held down, an arrow steps on as a spin box's does, until it is let go. The bin deletes on its
// release over it, not when the pointer left it first, and says what it does.
TEST_F(GlossaryPaneTest, aHeldArrowStepsOnUntilLetGoAndTheBinActsOnItsRelease) {
    using namespace std::chrono_literals;
    ASSERT_NE(open(), nullptr);
    container->glossaryStore()->add(term("a", "甲"));
    container->glossaryStore()->add(term("b", "乙"));
    GlossarySettingsView* pane = reopen();
    app::GlossaryTermList& terms = list(pane);
    QWidget* viewport = terms.viewport();

    const QPoint up = terms.controlRect(0, Control::stepUp).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, up);
    ASSERT_TRUE(pumpUntil([&] { return listed(pane, 0).priority >= 3; }, 10s));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, up);
    ASSERT_TRUE(settle(pane));
    const int held = container->glossaryStore()->all().front().priority;
    EXPECT_GE(held, 3);
    const int repeat = terms.style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate);
    pumpUntil([] { return false; }, std::chrono::milliseconds(3 * repeat));
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(container->glossaryStore()->all().front().priority, held) << "on after let go";

    const QRect bin = terms.controlRect(1, Control::remove);
    QHelpEvent tip(QEvent::ToolTip, bin.center(), viewport->mapToGlobal(bin.center()));
    QApplication::sendEvent(viewport, &tip);
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("删除"));
    QToolTip::hideText();
    QTest::mousePress(viewport, Qt::LeftButton, {}, bin.center());
    const QPoint away = bin.center() - QPoint(3 * bin.width(), 0);
    QTest::mouseMove(viewport, away);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, away);
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(container->glossaryStore()->count(), 2) << "let go off the bin";
    click(pane, 1, Control::remove);
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(container->glossaryStore()->count(), 1);
    EXPECT_EQ(rows(pane), 1u);
}

// A term wider than its row shows cut short, its stepper and bin at the row's end in sight
// and working, as a short term's are.
TEST_F(GlossaryPaneTest, aTermWiderThanItsRowKeepsItsStepperAndBinInReach) {
    ASSERT_NE(open(), nullptr);
    const std::string longSource(2000, 'w');
    container->glossaryStore()->add(term(longSource, std::string(600, 'v'), "domain"));
    container->glossaryStore()->add(term("short", "短"));
    GlossarySettingsView* pane = reopen();
    app::GlossaryTermList& terms = list(pane);
    ASSERT_EQ(rows(pane), 2u);
    const int row = *terms.terms().rowOf(container->glossaryStore()->all().back().id);
    const QStringList texts = terms.drawnTexts(row);
    ASSERT_EQ(texts.size(), 5);
    EXPECT_TRUE(texts[0].endsWith(QChar(0x2026))) << texts[0].size();
    EXPECT_LT(texts[0].size(), 200);
    EXPECT_TRUE(texts[2].endsWith(QChar(0x2026)));
    EXPECT_EQ(texts[3], QStringLiteral("domain")) << "a short text beside long ones stays whole";
    for (Control control : {Control::stepUp, Control::remove})
        EXPECT_TRUE(terms.viewport()->rect().contains(terms.controlRect(row, control)));
    EXPECT_EQ(terms.controlRect(row, Control::remove).right(),
              terms.controlRect(1 - row, Control::remove).right());
    test::capture(container->settingsWindow().window(), "settings-glossary-long-term");
    click(pane, row, Control::stepUp);
    ASSERT_TRUE(settle(pane));
    EXPECT_EQ(container->glossaryStore()->all().front().source, longSource);

    // A line break in a term breaks its text, and each line is fitted on its own: the line after
    // the break shows as much as the same text does alone.
    {
        const QString tail(1500, QLatin1Char('w'));
        const QString broken = QStringLiteral("line") + QChar(QChar::LineSeparator) + tail;
        GlossaryStore& store = *container->glossaryStore();
        const std::int64_t brokenId = store.add(term(broken.toStdString(), "断"));
        const std::int64_t aloneId = store.add(term(tail.toStdString(), "断"));
        pane = reopen();
        app::GlossaryTermList& again = list(pane);
        const QStringList lines = again.drawnTexts(*again.terms().rowOf(brokenId))
                                      .value(0)
                                      .split(QRegularExpression(QStringLiteral("[\\n\\x{2028}]")));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("line"));
        const QString alone = again.drawnTexts(*again.terms().rowOf(aloneId)).value(0);
        EXPECT_TRUE(alone.endsWith(QChar(0x2026)));
        EXPECT_EQ(lines[1].toStdString(), alone.toStdString());
    }
}
