/*
 * Tests the review of due words at two levels: first a session object called directly, then the
 * sheet a user sees, driven by X key events and button clicks. Both start from a temporary book
 * whose words were graded "again" at staggered past times against a manual clock. The sheet tests
 * open it through the vocabulary window's review button and pump the event loop until an expected
 * effect shows. They then compare labels, the recorded speech calls and the rows in the store. One
 * run checks the stored schedule by replaying the grades through the scheduler.
 */
#include "app/UI/Vocabulary/ReviewSession.hpp"
#include "app/UI/Components/EmptyStateView.hpp"
#include "app/UI/Vocabulary/ReviewSessionView.hpp"
#include "app/UI/Vocabulary/VocabularyView.hpp"
#include "app/UI/Vocabulary/VocabularyWindowController.hpp"
#include "core/Base/Clock.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"
#include "core/Persistence/SRSScheduler.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <map>

using namespace quillora;
using namespace std::chrono_literals;
using app::ReviewSession;
using app::ReviewSessionView;
using app::VocabularyWindowController;
using test::pumpUntil;
using Call = test::RecordingSpeechService::Call;

namespace {

// A book of `count` words, word i due (count - i) hours ago, so that word 0 is the most overdue.
struct DueBook {
    // Two passes: the first records the lookups one second apart, the second backdates an "again"
    // review for the words. With count 60, word0 is reviewed as of 60 h 10 min before the clock's
    // time and word59 as of 1 h 10 min before, so a lower index means more overdue. With count 0
    // both loops do nothing and the book stays empty.
    explicit DueBook(int count) {
        for (int i = 0; i < count; ++i) {
            // Indexes divisible by 5 get an empty preview. The sheet tests use this: word0 shows
            // the placeholder text and word1 a real preview.
            store.recordLookup("word" + std::to_string(i),
                               i % 5 == 0 ? "" : "释义" + std::to_string(i), "zh-Hans");
            clock.advance(1s);
        }
        for (const auto& entry : store.entries(false, -1)) {
            // The index is parsed back from the name, "word12" giving 12, so the due times don't
            // depend on the order in which the store lists its entries.
            const int i = std::stoi(entry.word.substr(4));
            store.applyReview(entry.id, SRSGrade::again,
                              clock.now() - std::chrono::hours(count - i) - 600s);
        }
    }
    // Reads the row afresh from the store, so a test sees what was saved and not what the session
    // holds. An unknown word fails the test but still returns a default entry, which lets the
    // caller's remaining checks run.
    VocabularyEntry entry(const std::string& word) {
        for (const auto& e : store.entries(false, -1))
            if (e.word == word) return e;
        ADD_FAILURE() << "no word " << word;
        return {};
    }

    // The order of these members matters: the store's initializer uses both the directory and the
    // clock, and the store is destroyed before either of them.
    test::TempDir dir{"quillora-review"};
    ManualClock clock;
    VocabularyStore store{(dir / "vocabulary.sqlite").string(), clock};
};

// Progress reads as position over queue length. The pass takes 50 of the 60 due words; "again"
// appends the card, so the length grows to 51 while the position moves to 2. The card is graded
// here without a reveal, which the session accepts.
TEST(ReviewSession, takesTheFiftyMostOverdueWordsAndRequeuesAgain) {
    DueBook book(60);
    ReviewSession session(&book.store, book.clock);
    session.start();
    ASSERT_EQ(session.state(), ReviewSession::State::card);
    EXPECT_EQ(session.queueLength(), 50u);
    EXPECT_EQ(session.progressText(), "1 / 50");
    EXPECT_EQ(session.current()->word, "word0");

    session.grade(SRSGrade::again);
    EXPECT_EQ(session.progressText(), "2 / 51") << "the word comes back at the end";
    EXPECT_EQ(session.current()->word, "word1");
    EXPECT_FALSE(session.isRevealed());
}

// The reviewed count is of grades, not distinct words: one word graded twice gives 2. Its box
// stays 0 after "again" and rises to 1 after "good".
TEST(ReviewSession, oneWordAgainThenGoodEndsAfterTwoGrades) {
    DueBook book(1);
    ReviewSession session(&book.store, book.clock);
    session.start();
    EXPECT_EQ(session.progressText(), "1 / 1");
    session.reveal();
    EXPECT_TRUE(session.isRevealed());
    session.grade(SRSGrade::again);
    EXPECT_EQ(session.progressText(), "2 / 2");
    session.grade(SRSGrade::good);
    EXPECT_EQ(session.state(), ReviewSession::State::finished);
    EXPECT_EQ(session.reviewedCount(), 2);
    EXPECT_EQ(session.progressText(), "");
    EXPECT_EQ(book.entry("word0").srsBox, 1);
}

// The queue runs word0, word1, then word0 again, although word0's row is gone. The session still
// presents the requeued card and counts its grade, giving three grades in total.
TEST(ReviewSession, aWordDeletedMeanwhileStillCountsAndThePassMovesOn) {
    DueBook book(2);
    ReviewSession session(&book.store, book.clock);
    session.start();
    // Copied before grading, because current() moves on to another card afterwards.
    const std::string deleted = session.current()->word;
    book.store.remove(session.current()->id); // deleted in the vocabulary window meanwhile
    session.grade(SRSGrade::again);
    EXPECT_EQ(session.reviewedCount(), 1);
    ASSERT_EQ(session.progressText(), "2 / 3") << "queued again like any card graded again";
    session.grade(SRSGrade::good);
    ASSERT_TRUE(session.current());
    EXPECT_EQ(session.current()->word, deleted);
    session.grade(SRSGrade::good);
    EXPECT_EQ(session.state(), ReviewSession::State::finished);
    EXPECT_EQ(session.reviewedCount(), 3);
}

TEST(ReviewSession, aGradeTheBookCannotStoreStillCountsAndAgainStillComesBack) {
    DueBook book(2);
    ReviewSession session(&book.store, book.clock);
    session.start();
    {
        // Another program holds the book's write lock past the store's busy wait.
        SQLiteDatabase other((book.dir / "vocabulary.sqlite").string());
        // IMMEDIATE takes the write lock at once instead of at the first write, so the lock is
        // already held when the session tries to store its grade.
        other.exec("BEGIN IMMEDIATE");
        session.grade(SRSGrade::again);
        // Releases the lock without changing the database, so the book can be read again below.
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(session.reviewedCount(), 1);
    EXPECT_EQ(session.progressText(), "2 / 3") << "queued again at the end";
    EXPECT_EQ(book.entry("word0").srsBox, 0) << "nothing was stored";
}

// An existing book with no words and a null store must both lead to the empty state. In that state
// there is no current card, and a grade leaves the count at zero.
TEST(ReviewSession, nothingDueOrNoBookIsTheEmptyState) {
    DueBook book(0);
    ReviewSession session(&book.store, book.clock);
    session.start();
    EXPECT_EQ(session.state(), ReviewSession::State::empty);
    EXPECT_FALSE(session.current());
    session.grade(SRSGrade::good); // nothing to grade
    EXPECT_EQ(session.reviewedCount(), 0);
    ReviewSession absent(nullptr, book.clock);
    absent.start();
    EXPECT_EQ(absent.state(), ReviewSession::State::empty);
}

class ReviewSheetTest : public test::SpeechRecordingTest {
protected:
    test::BundledIconsOnly bundledIcons;
    void TearDown() override {
        // The window goes first, while the base fixture's speech recording is still set up and the
        // settings it was given still exist.
        controller.reset();
        SpeechRecordingTest::TearDown();
    }

    // Opens the sheet the way a user does. The result can be null: the checks here are EXPECTs,
    // since gtest's ASSERT macros can't be used in a function that returns a value, so callers
    // assert on the pointer before using it.
    ReviewSessionView* openReview(DueBook& book) {
        controller = std::make_unique<VocabularyWindowController>(
            VocabularyWindowController::Dependencies{&book.store, &settings, &book.clock});
        controller->show();
        EXPECT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }));
        controller->view()->reviewButton()->click();
        ReviewSessionView* sheet = controller->review();
        EXPECT_NE(sheet, nullptr);
        if (sheet) {
            // Keys sent by press() reach whichever window has the focus, so the sheet is activated
            // before a test types.
            EXPECT_TRUE(test::activate(sheet));
        }
        return sheet;
    }

    // A key as the user types it, through the X server to whatever window has the focus.
    // A key as the user types it, through the X server to whatever window has the focus. A
    // shortcut clicks its button after the button's short pressed look, so the caller waits for
    // the effect it expects.
    void press(unsigned long keysym) {
        keyboard.tapKey(keysym);
        // The condition is never true, so this runs the event loop for the full 20 ms.
        pumpUntil([] { return false; }, 20ms);
    }
    // Space, then the grade buttons show.
    void reveal(ReviewSessionView* sheet) {
        press(XK_space);
        EXPECT_TRUE(pumpUntil([&] { return sheet->gradeButton(SRSGrade::good)->isVisible(); }));
    }
    // A grade key, then the next card, or the finished state, shows.
    void grade(ReviewSessionView* sheet, unsigned long keysym) {
        // The old text is the reference for the wait. Grading moves the position on, as from "1 /
        // 50" to "2 / 51", so a changed text means the next card is up. The last card leads to the
        // finished body instead, which is tested separately.
        const QString before = sheet->progressLabel()->text();
        press(keysym);
        EXPECT_TRUE(pumpUntil([&] {
            return sheet->currentBody() == sheet->finishedBody() ||
                   sheet->progressLabel()->text() != before;
        }));
    }
    // Waits long enough for a shortcut that should not act to have acted.
    void settle() {
        pumpUntil([] { return false; }, 200ms);
    }

    // Declared in order of dependence: the defaults use the directory and the settings use the
    // defaults. The controller comes last.
    test::TempDir dir{"quillora-review-defaults"};
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    test::XTestPointer keyboard;
    std::unique_ptr<VocabularyWindowController> controller;
};

TEST_F(ReviewSheetTest, sixtyDueWordsReviewedByKeysFollowTheSchedule) {
    DueBook book(60);
    ReviewSessionView* sheet = openReview(book);
    ASSERT_NE(sheet, nullptr);
    // The button counts the 60 due words, while the sheet's own progress is limited to the 50 in
    // this pass.
    EXPECT_EQ(controller->view()->reviewButton()->text(), QStringLiteral("复习（60）"));
    EXPECT_EQ(sheet->progressLabel()->text(), QStringLiteral("1 / 50"));
    EXPECT_EQ(sheet->wordLabel()->text(), QStringLiteral("word0"));
    EXPECT_TRUE(sheet->revealButton()->isVisible());
    test::expectLooksRight(*sheet, {}, QStringLiteral("review-card"));
    test::saveCapture(sheet, QStringLiteral("review-card"));

    // 1, 2, 3 do nothing before the reveal; Space does nothing after it.
    press(XK_3);
    settle();
    EXPECT_EQ(sheet->progressLabel()->text(), QStringLiteral("1 / 50"));
    reveal(sheet);
    ASSERT_TRUE(sheet->gradeButton(SRSGrade::good)->isVisible());
    EXPECT_EQ(sheet->previewLabel()->text(), QString::fromUtf8(ReviewSessionView::noPreviewText))
        << "word0 has no preview";
    test::saveCapture(sheet, QStringLiteral("review-card-revealed-without-preview"));
    press(XK_space);
    settle();
    EXPECT_TRUE(sheet->gradeButton(SRSGrade::good)->isVisible());
    EXPECT_EQ(sheet->progressLabel()->text(), QStringLiteral("1 / 50"));

    // The manual clock isn't advanced during the pass, so the grades share this instant and the
    // due times can later be compared for exact equality.
    const auto now = book.clock.now();
    // Cards graded 1, 2, 3, 1, 2, 3, …; the "again" ones come back and are then known.
    std::map<std::string, std::vector<SRSGrade>> given;
    const unsigned long keys[] = {XK_1, XK_2, XK_3};
    const SRSGrade grades[] = {SRSGrade::again, SRSGrade::hard, SRSGrade::good};
    for (int card = 0; card < 50; ++card) {
        const std::string word = sheet->wordLabel()->text().toStdString();
        ASSERT_EQ(word, "word" + std::to_string(card)) << "the most overdue first";
        // Card 0 was already revealed by the checks above.
        if (card > 0) reveal(sheet);
        ASSERT_TRUE(sheet->gradeButton(SRSGrade::again)->isVisible()) << word;
        // Card 1 is the first with preview text, so this capture differs from the one without a
        // preview.
        if (card == 1) test::saveCapture(sheet, QStringLiteral("review-card-revealed"));
        // The same index picks the key and the recorded grade, which keeps the two arrays in step:
        // card 4 gives 1, so XK_2 and "hard".
        grade(sheet, keys[card % 3]);
        given[word].push_back(grades[card % 3]);
    }
    const int agains = 17; // cards 0, 3, …, 48
    // After 50 grades the next position is 51, and the 17 requeued cards bring the length to 67.
    EXPECT_EQ(sheet->progressLabel()->text(), QStringLiteral("51 / %1").arg(50 + agains));
    for (int repeat = 0; repeat < agains; ++repeat) {
        const std::string word = sheet->wordLabel()->text().toStdString();
        // A requeued card must have exactly one grade so far, "again". A word from outside the
        // pass would have an empty list here, and one repeated twice would have two grades, so
        // both would fail.
        ASSERT_EQ(given[word], std::vector<SRSGrade>{SRSGrade::again}) << word;
        reveal(sheet);
        grade(sheet, XK_3);
        given[word].push_back(SRSGrade::good);
    }
    ASSERT_EQ(sheet->currentBody(), sheet->finishedBody());
    EXPECT_FALSE(sheet->progressLabel()->isVisible());
    EXPECT_EQ(sheet->finishedCount()->text(), QStringLiteral("已复习 67 张卡片"));
    test::saveCapture(sheet, QStringLiteral("review-finished"));

    // The stored schedule is the scheduler's, grade by grade, from the box each word had.
    for (const auto& [word, sequence] : given) {
        int box = 0; // every word starts this pass in box 0 (its earlier "again")
        SRSScheduler::Result expected{};
        for (const SRSGrade grade : sequence) {
            // The resulting box feeds the next step. For word0 the sequence is "again", "good":
            // box 0 stays 0, then becomes 1, and the due time kept is that of the last grade.
            expected = SRSScheduler::review(box, grade, now);
            box = expected.box;
        }
        const VocabularyEntry stored = book.entry(word);
        EXPECT_EQ(stored.srsBox, expected.box) << word;
        EXPECT_EQ(stored.srsDueAt, expected.dueAt) << word;
    }
    // These ten were due too but fell beyond the limit of 50, so they keep the box they were set
    // up with.
    for (int i = 50; i < 60; ++i)
        EXPECT_EQ(book.entry("word" + std::to_string(i)).srsBox, 0) << "not in this pass";

    // Return on the finished state closes the sheet; the book shows the new due count at once.
    press(XK_Return);
    ASSERT_TRUE(pumpUntil([&] { return controller->review() == nullptr; }));
    // Of the 60 due words, the 50 in the pass are no longer due, including the 17 first graded
    // "again", because their last grade was "good".
    EXPECT_EQ(controller->view()->reviewButton()->text(), QStringLiteral("复习（10）"));
    EXPECT_EQ(speech->calls.back().kind, "stop");
}

TEST_F(ReviewSheetTest, speechButtonsGoToTheSpeechServiceAndClosingStopsIt) {
    DueBook book(3);
    ReviewSessionView* sheet = openReview(book);
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QToolButton*>(QStringLiteral("speakOnce"))->click();
    sheet->findChild<QToolButton*>(QStringLiteral("speakSlowly"))->click();
    auto* threeTimes = sheet->findChild<QToolButton*>(QStringLiteral("speakThreeTimes"));
    EXPECT_EQ(threeTimes->toolTip(), QStringLiteral("连读三遍，每遍后留跟读间隙"));
    threeTimes->click();
    sheet->findChild<QToolButton*>(QStringLiteral("speakOnce"))->click();
    // The slow and the three-times buttons both use followAlong, with different arguments.
    // Comparing the whole list also shows that opening the sheet and clicking from one button to
    // the next record no further calls.
    const std::vector<Call> expected = {
        {"speak", "word0", std::nullopt},
        {"followAlong", "word0", std::nullopt, 1, 1.4, true},
        {"followAlong", "word0", std::nullopt, 3, 1.4, false},
        {"speak", "word0", std::nullopt},
    };
    EXPECT_EQ(speech->calls, expected);

    // The close button ends the pass early; the grades given stay.
    reveal(sheet);
    grade(sheet, XK_3);
    // Two of the three cards are still ungraded here, which is why the button below shows 2.
    sheet->findChild<QToolButton*>(QStringLiteral("endReview"))->click();
    ASSERT_TRUE(pumpUntil([&] { return controller->review() == nullptr; }));
    EXPECT_EQ(speech->calls.back().kind, "stop");
    EXPECT_EQ(book.entry("word0").srsBox, 1);
    EXPECT_EQ(controller->view()->reviewButton()->text(), QStringLiteral("复习（2）"));
}

TEST_F(ReviewSheetTest, withNothingDueTheSheetSaysSoAndCloses) {
    DueBook book(0);
    ReviewSessionView* sheet = openReview(book);
    ASSERT_NE(sheet, nullptr);
    // With nothing due the button drops the count altogether instead of showing a zero.
    EXPECT_EQ(controller->view()->reviewButton()->text(), QStringLiteral("复习"));
    ASSERT_EQ(sheet->currentBody(), sheet->emptyBody());
    EXPECT_EQ(sheet->emptyState()->headline(), QStringLiteral("没有待复习的生词"));
    EXPECT_FALSE(sheet->progressLabel()->isVisible());
    test::saveCapture(sheet, QStringLiteral("review-nothing-due"));
    sheet->findChild<QPushButton*>(QStringLiteral("closeReview"))->click();
    EXPECT_TRUE(pumpUntil([&] { return controller->review() == nullptr; }));
}

} // namespace
