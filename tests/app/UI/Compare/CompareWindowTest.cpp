/*
 * Opens the compare window with real widgets and checks how cards, window and engines act on one
 * another. The fixture makes a controller, shows a text with a set of columns, and hands back the
 * view for the test to scroll, resize, click or close. Cards in view send requests to their
 * engines, and the tests read the engines' counters and the cards' states to see which requests
 * were sent, cancelled or dropped. Showing again builds a new view in the same window, so
 * references into the earlier view must not be used after that.
 */
#include "app/UI/Compare/CompareWindowController.hpp"

#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/Compare/CompareCard.hpp"
#include "app/UI/Compare/CompareView.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"
#include "tests/support/TempDir.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace quillora::test {
namespace {

using app::CompareCard;
using app::CompareCell;
using app::CompareColumn;
using app::CompareView;
using app::CompareWindowController;

// An engine held at a gate until it opens or its request is stopped; it answers with its
// identifier and the number of the call.
class HeldEngine final : public TranslationEngine {
public:
    HeldEngine(std::string id, std::shared_ptr<Gate> gate)
        : id_(std::move(id)), gate_(std::move(gate)) {}
    std::string id() const override { return id_; }
    std::string displayName() const override { return id_; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(id_); }
    // The call number is taken on entry, so a cancelled call uses one up: after call 1 is
    // cancelled the next answer ends in "#2". Waiting in steps of 1 ms lets a stop be noticed
    // while the gate is shut. Once the gate is open the call answers without looking at the stop.
    TranslationResult translate(const TranslationRequest&, std::stop_token stop) const override {
        const int call = ++calls_;
        while (!gate_->waitOpen(1ms)) {
            if (stop.stop_requested()) {
                ++cancellations_;
                throw CancellationError{};
            }
        }
        return {id_ + " #" + std::to_string(call), id_, ProcessingPath::cloud(id_), 0};
    }
    int calls() const { return calls_; }
    int cancellations() const { return cancellations_; }

private:
    std::string id_;
    std::shared_ptr<Gate> gate_;
    // Mutable because translate is const, and atomic because the requests run on other threads
    // while the test reads the counts.
    mutable std::atomic<int> calls_{0};
    mutable std::atomic<int> cancellations_{0};
};

// The window over engines whose calls the test counts and, when it likes, holds.
class CompareWindowTest : public TranslationRunFixture {
protected:
    // The controller goes first, and with it the window and its cards. Work still running is then
    // allowed to drain while the engines and the base fixture exist.
    void TearDown() override {
        controller.reset();
        settle();
        TranslationRunFixture::TearDown();
    }

    // The engines are also added to the fixture's list, where a test can look at their requests.
    // The list grows with each call while the numbering starts again at cloud.e0, so
    // engines.front() belongs to the first call.
    std::vector<CompareColumn> engineColumns(int count) {
        std::vector<CompareColumn> columns;
        for (int i = 0; i < count; ++i) {
            const std::string id = "cloud.e" + std::to_string(i);
            engines.push_back(FakeEngine::answering(id, "引擎 " + std::to_string(i),
                                                    "结果 " + std::to_string(i)));
            columns.push_back(
                {id, "引擎 " + std::to_string(i), false, CompareColumn::Engine{engines.back()}});
        }
        return columns;
    }
    // The returned view is good only until the next show, which replaces it. EXPECT is used
    // because an ASSERT returns without a value and cannot stand in a function that returns a
    // reference.
    CompareView& show(const std::string& text, const std::vector<CompareColumn>& columns) {
        controller->show(text, "en", "es", columns);
        EXPECT_TRUE(waitFor([&] { return controller->window()->isVisible(); }));
        // Layout and visibility changes post further events, so a few passes are made before a
        // test looks at sizes or at which cards are in view.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return *controller->view();
    }

    // Each of these is built from the ones above it, so the order of the declarations matters:
    // members are constructed from top to bottom and destroyed the other way round.
    platform::SystemClipboard clipboard;
    app::ClipboardMonitor monitor{clipboard};
    app::ClipboardWriter writer{clipboard, monitor};
    std::unique_ptr<CompareWindowController> controller =
        std::make_unique<CompareWindowController>(writer);
    std::vector<std::shared_ptr<FakeEngine>> engines;
};

// A card's request lives while the card is in view: scrolled away it is cancelled (the engine
// sees the stop), and every appearance asks the engine again, also after an answer.
TEST_F(CompareWindowTest, aCardAsksItsEngineEachTimeItComesIntoViewAndLeavingCancelsItsRequest) {
    // All twelve engines share one gate, so no request can be answered until the test opens it,
    // and one that ends before that was cancelled.
    auto gate = Gate::make();
    std::vector<std::shared_ptr<HeldEngine>> held;
    std::vector<CompareColumn> columns;
    for (int i = 0; i < 12; ++i) {
        held.push_back(std::make_shared<HeldEngine>("cloud.e" + std::to_string(i), gate));
        columns.push_back({held.back()->id(), "引擎 " + std::to_string(i), false,
                           CompareColumn::Engine{held.back()}});
    }
    CompareView& view = show("Hello, world.", columns);
    QWidget* window = controller->window();
    EXPECT_EQ(window->windowTitle().toStdString(), "翎澜 · 多引擎对照");
    EXPECT_EQ(window->size(), QSize(640, 480));
    EXPECT_EQ(view.columnsPerRow(), 2) << "two cards side by side at the first width";

    const auto calls = [&] {
        std::vector<int> list;
        for (const auto& engine : held)
            list.push_back(engine->calls());
        return list;
    };
    ASSERT_TRUE(waitFor([&] { return held.front()->calls() == 1; }));
    waitFor([] { return false; }, 200ms); // every card in view has asked by now; all are held
    const std::vector<int> first = calls();
    // Exactly one call each is counted. With the zeros making up the rest of the twelve, this also
    // shows that no engine was asked twice.
    const int inView = static_cast<int>(std::count(first.begin(), first.end(), 1));
    EXPECT_GE(inView, 2);
    EXPECT_EQ(std::count(first.begin(), first.end(), 0), 12 - inView)
        << "a card below the visible area waits until it is scrolled to";

    // Away: the first card's request is cancelled; back: it asks again.
    QScrollBar* bar = view.scroller()->verticalScrollBar();
    // The far end of the list takes the first card out of view and brings the last one in, which
    // the next two waits check from both sides.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitFor([&] { return held.front()->cancellations() == 1; }))
        << "the request of a card out of view still runs";
    ASSERT_TRUE(waitFor([&] { return held.back()->calls() == 1; }));
    bar->setValue(bar->minimum());
    ASSERT_TRUE(waitFor([&] { return held.front()->calls() == 2; }));
    CompareCard* top = view.cards().front();
    // A card that returns shows loading again, not a failure left over from its cancelled request.
    EXPECT_EQ(top->cell().state(), CompareCell::State::loading());

    // Answered, then scrolled away and back: asked once more, the new answer shown.
    gate->open();
    ASSERT_TRUE(waitFor([&] { return top->cell().isFinished(); }));
    // Call 1 was cancelled by the scroll and call 2 was the one held at the gate, so the answer
    // carries number 2.
    EXPECT_EQ(top->cell().state(), CompareCell::State::result("cloud.e0 #2"));
    bar->setValue(bar->maximum());
    // The card has to learn that it left the visible area before it is brought back; with both
    // moves made in one go there might be no new appearance to react to.
    QCoreApplication::processEvents();
    bar->setValue(bar->minimum());
    ASSERT_TRUE(waitFor([&] { return top->cell().state().text == "cloud.e0 #3"; }));
    EXPECT_EQ(held.front()->cancellations(), 1) << "an answered request has nothing to cancel";

    // Wider: as many cards per row as fit at 240 points.
    window->resize(1100, 480);
    QCoreApplication::processEvents();
    // At 240 a card, 1100 has room for four (960) but not for five (1200), just as the first width
    // of 640 has room for two (480) but not for three (720).
    EXPECT_EQ(view.columnsPerRow(), 4);
    for (CompareCard* card : view.cards())
        EXPECT_GE(card->width(), CompareCard::minimumCardWidth);
    settle();
}

TEST_F(CompareWindowTest, showingAgainReplacesTheCardsAndClosingStopsTheRunsStillGoing) {
    auto held =
        std::make_shared<FakeEngine>("cloud.slow", "慢引擎", false, [](const TranslationRequest&) {
            return TranslationResult{"迟到", "", ProcessingPath::localFast(), 0};
        });
    auto gate = Gate::make();
    // The engine is held before the window is shown, so the runs are sure to be still going when
    // the content is replaced and when the window is closed.
    held->holdAt(gate);
    std::vector<CompareColumn> columns = {
        {"cloud.slow", "慢引擎", false, CompareColumn::Engine{held}}};
    CompareView& first = show("Hello", columns);
    ASSERT_TRUE(waitFor([&] { return held->calls() == 1; }));
    // A QPointer turns null when its object is deleted, so the old view's end can be checked
    // without touching the reference, which dangles by then.
    QPointer<CompareView> old(&first);

    // The same text again: a new view, the old run stopped, the engine asked again.
    CompareView& second = show("Hello", columns);
    EXPECT_NE(&second, old.data());
    // Objects given to deleteLater go only when their deferred event is handled. Sending those
    // events here makes the old view's deletion happen now and not at some later turn of an event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the old content is gone";
    // The second call shows that the new card sends its own request and does not take over the one
    // the old card had under way.
    ASSERT_TRUE(waitFor([&] { return held->calls() == 2; }));
    CompareCard* card = second.card("cloud.slow");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->loadingRow()->isVisible());
    EXPECT_TRUE(saveCapture(*controller->window(), QStringLiteral("compare-window-loading.png")));

    controller->window()->close();
    EXPECT_FALSE(controller->window()->isVisible());
    // Closing stops the run within the call, so the state can be read at once. The card itself
    // still exists, because closing only hides the window.
    EXPECT_EQ(card->cell().state(), CompareCell::State::failed(CompareCell::stoppedMessage));
    // isVisibleTo asks whether the label would show if the card did. isVisible would be false for
    // every widget in the closed window.
    EXPECT_TRUE(card->failureLabel()->isVisibleTo(card));
    gate->open();
    // The gate is open now, and the stopped runs may bring their answers during this wait.
    settle();
    EXPECT_EQ(card->cell().state(), CompareCell::State::failed(CompareCell::stoppedMessage))
        << "a late answer changes nothing";
    EXPECT_EQ(controller->view(), &second) << "the window keeps its last content";
}

TEST_F(CompareWindowTest, theHeaderShowsFourLinesTheCardsGetTheWholeTextAndCopyTakesTheResult) {
    std::string text;
    // Nine numbered lines and a closing one make ten, well beyond the four the header has room
    // for, so the text has to be cut.
    for (int i = 1; i <= 9; ++i)
        text += "Line number " + std::to_string(i) + " of a long text.\n";
    text += "The end.";
    CompareView& view = show(text, engineColumns(1));
    EXPECT_EQ(view.sourceHeading()->text().toStdString(), "原文 · 英语");
    const QString shown = view.sourceTextLabel()->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("The end."))) << shown.toStdString();
    // Four line heights and 8 pixels of slack for the label's own margins; a fifth line would go
    // over this on any font with lines taller than that.
    EXPECT_LE(view.sourceTextLabel()->sizeHint().height(),
              view.sourceTextLabel()->fontMetrics().lineSpacing() * 4 + 8);

    CompareCard* card = view.cards().front();
    ASSERT_TRUE(waitFor([&] { return card->cell().isFinished(); }));
    // The cut is for display only: both the card's request and what the engine received hold all
    // ten lines.
    EXPECT_EQ(card->cell().request().text, text);
    EXPECT_EQ(engines.front()->requests().front().text, text);
    EXPECT_FALSE(engines.front()->requests().front().systemOverride);

    // The count is taken before the click, so the wait ends on this copy and the text read below
    // cannot be something that was on the clipboard earlier.
    const auto before = clipboard.changeCount();
    card->copyButton()->click();
    ASSERT_TRUE(waitFor([&] { return clipboard.changeCount() != before; }));
    EXPECT_EQ(clipboard.text(platform::SystemClipboard::Mode::clipboard), "结果 0");
    EXPECT_TRUE(card->resultLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(card->footnoteLabel()->isVisibleTo(card));

    // No columns: the header, the divider and an empty area.
    CompareView& empty = show("Hello", {});
    EXPECT_TRUE(empty.cards().empty());
    EXPECT_EQ(empty.sourceTextLabel()->text().toStdString(), "Hello");
}

TEST_F(CompareWindowTest, eachShowStandsAboveAPinnedMainWindowAndKeepsWhereTheUserPutIt) {
    TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    app::MainWindowController::ContentHooks hooks;
    // The content builder hands the main window's hooks to the test, which can then pin and unpin
    // through them without any real content; a bare widget takes its place.
    app::MainWindowController main(defaults, [&](app::MainWindowController::ContentHooks h) {
        hooks = std::move(h);
        return new QWidget;
    });
    main.show();
    show("Hello", engineColumns(1));
    QWidget* window = controller->window();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    window->move(window->pos() + QPoint(40, 30));
    QCoreApplication::processEvents();
    // The position is read back, not computed, because the window system may not put the window
    // exactly where it was asked to.
    const QPoint moved = window->pos();

    // The main window's pin is reported here, and the compare window's flag is looked at after its
    // next show.
    hooks.onPinChanged(true);
    show("Hello again", engineColumns(1));
    EXPECT_EQ(controller->window(), window) << "one window for the process";
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a window when its flags are changed, so the window has to be shown again after the
    // switch. This and the position below check that the switch leaves no other mark.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), moved) << "not centred again";

    hooks.onPinChanged(false);
    show("Hello once more", engineColumns(1));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    main.close();
}

// The heading's symbol is the column's: the chip for the local model, the cloud for every
// service, a local server's included.
TEST_F(CompareWindowTest, theHeadingSymbolFollowsTheColumnAndEveryTextReadsInBothThemes) {
    // Kept alive to the end of the test, because symbols are drawn and compared until the last
    // line.
    BundledIconsOnly bundled;
    engines.push_back(FakeEngine::answering("local.llm", "本地大模型", "本机模型的译文", true));
    engines.push_back(FakeEngine::answering("cloud.ollama", "Ollama", "Ollama 的译文"));
    engines.push_back(FakeEngine::failing("cloud.x", "X", CloudEngineError::http(503)));
    std::vector<CompareColumn> columns = {
        {"local.llm", "本地大模型", true, CompareColumn::Engine{engines[0]}},
        {"cloud.ollama", "Ollama", false, CompareColumn::Engine{engines[1]}},
        {"cloud.x", "X", false, CompareColumn::Engine{engines[2]}}};
    CompareView& view = show("Hello", columns);
    // A failed card counts as finished too, so the wait also ends for the engine that answers with
    // 503.
    ASSERT_TRUE(waitFor([&] {
        for (CompareCard* card : view.cards())
            if (!card->cell().isFinished()) return false;
        return true;
    }));
    settle();
    // Compared by shape (the alpha channel): the colour is the heading's.
    const auto shape = [](QImage image) {
        return image.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_Alpha8);
    };
    const auto drawn = [&](CompareCard* card) {
        return shape(card->symbolLabel()->pixmap().toImage());
    };
    // The reference is drawn at the same 12 by 12 size and the same pixel ratio as the card's
    // symbol. At another scale the images would differ even for the same symbol.
    const auto symbol = [&](CompareCard* card, app::icons::Symbol which) {
        return shape(app::icons::tinted(which, Qt::black)
                         .pixmap(QSize(12, 12), card->devicePixelRatioF())
                         .toImage());
    };
    CompareCard* local = view.card("local.llm");
    CompareCard* ollama = view.card("cloud.ollama");
    EXPECT_EQ(drawn(local), symbol(local, app::icons::Symbol::onDevice));
    EXPECT_EQ(drawn(ollama), symbol(ollama, app::icons::Symbol::cloud));
    // Shows that the two symbols really differ in outline, without which the two checks above
    // would prove nothing.
    EXPECT_NE(drawn(ollama), symbol(ollama, app::icons::Symbol::onDevice));
    EXPECT_TRUE(saveCapture(*controller->window(), QStringLiteral("compare-window.png")));
    // With one failed card among the three, the colour of the failure text is checked in both
    // themes as well as that of the results.
    expectReadableInBothThemes(*controller->window(), QStringLiteral("compare-window"));
    // Switched back, each symbol still.
    EXPECT_EQ(drawn(local), symbol(local, app::icons::Symbol::onDevice));
    EXPECT_EQ(drawn(ollama), symbol(ollama, app::icons::Symbol::cloud));
}

} // namespace
} // namespace quillora::test
