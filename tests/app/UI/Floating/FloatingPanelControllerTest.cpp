/*
 * Puts translation result cards into a floating panel and checks where it opens, how it fits
 * itself to its content, and which clicks and keys close it. A test builds a view model, wraps it
 * in a card and hands the card to the panel; where text has to stream in, the test feeds it by
 * hand through the engine's producer. Clicks and keys are sent as X input, and a separate X client
 * plays the application the user works in, so key counts tell which side received an Escape. The
 * last group runs both without a window manager and under openbox.
 */
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"

#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/ResultSourceRow.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/OpenboxSession.hpp"
#include "tests/app/UI/Support/X11Probe.hpp"

#include <QAbstractButton>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QToolButton>

#include <X11/keysym.h>

#include <algorithm>
#include <sstream>

namespace quillora::test {
// The card's options: remembered choices and, when given, the dictionary's sources.
inline app::TranslationResultView::Options
cardOptions(AppSettings* settings,
            std::optional<app::TranslationDictionaryLookup::Services> dictionary = std::nullopt) {
    app::TranslationResultView::Options options;
    // The options keep the pointer, not a copy, so the settings have to outlive the card built
    // from them.
    options.settings = settings;
    options.dictionary = std::move(dictionary);
    return options;
}

namespace {

using app::FloatingPanelController;
using app::TranslationResultView;

class FloatingPanelTest : public TranslationRunFixture {
protected:
    // The order matters: the panel closes first, then objects waiting in deleteLater() are deleted
    // by an explicit call, since no event loop runs between tests to do it. Only then does the
    // base fixture take down what they may still use.
    void TearDown() override {
        panel.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        TranslationRunFixture::TearDown();
    }

    // A result card over `vm` wired to the panel as the shell wires it.
    TranslationResultView* card(TranslationViewModel* vm) {
        // Created without a parent; the caller passes it on to panel.show().
        auto* view = new TranslationResultView(vm, cardOptions(&settings));
        QObject::connect(view, &TranslationResultView::closeRequested, &panel,
                         &FloatingPanelController::close);
        QObject::connect(view, &TranslationResultView::pinChanged, &panel,
                         &FloatingPanelController::setPinned);
        // The path by which a card that grows or shrinks asks the panel to fit it again, for
        // example while text streams in.
        QObject::connect(view, &TranslationResultView::layoutChanged, &panel,
                         &FloatingPanelController::refreshSize);
        return view;
    }
    // Leaves out space reserved by docks and bars. The tests place their points relative to this
    // area, so they don't depend on a particular resolution.
    QRect visibleArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    QRect frame() const { return panel.panel()->geometry(); }

    // Renders the widget itself rather than the screen, so windows above or below it are not in
    // the picture. A file that cannot be written fails the test but does not stop it.
    static void capture(QWidget* widget, const QString& name) {
        EXPECT_TRUE(widget->grab().save(quillora::test::screenshotFile(name)))
            << name.toStdString();
    }

    // Declared before the panel and therefore destroyed after it, as cards in the panel hold a
    // pointer to these settings.
    AppSettings settings{defaults};
    FloatingPanelController panel;
    // A test that starts another stream puts a fresh engine here, so that producer(0) is again the
    // first stream.
    std::shared_ptr<HandFedStreamingEngine> engine =
        std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
};

TEST_F(FloatingPanelTest, opensBesideThePointerAndInsideTheScreen) {
    struct Case {
        const char* name;
        QPoint at;
        bool rightOfPointer;
        bool belowPointer;
    };
    const QRect area = visibleArea();
    // The second and third points lie 20 pixels from an edge. The gap of 12 and the margin of 8
    // use that up, leaving no width for the panel, so it has to open on the other side of the
    // pointer on that axis and keep the usual side on the other.
    const std::vector<Case> cases = {
        {"room everywhere", area.center() - QPoint(200, 200), true, true},
        {"near the right edge", QPoint(area.right() - 20, area.top() + 100), false, true},
        {"near the bottom edge", QPoint(area.left() + 100, area.bottom() - 20), true, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto vm = viewModel("", Mode::systemLocal());
        panel.show(card(vm.get()), test.at);
        ASSERT_TRUE(panel.isOpen());
        const QRect f = frame();
        // Compares booleans, so a row that expects the left side fails when the panel opens on the
        // right.
        EXPECT_EQ(f.left() > test.at.x(), test.rightOfPointer) << f.x();
        EXPECT_EQ(f.top() > test.at.y(), test.belowPointer) << f.y();
        if (test.rightOfPointer) {
            // The gap to the pointer is 12 pixels: a pointer at x 500 puts the left edge at 512.
            // On a flipped side only the direction is checked.
            EXPECT_EQ(f.left(), test.at.x() + 12);
        }
        if (test.belowPointer) {
            EXPECT_EQ(f.top(), test.at.y() + 12);
        }
        // The panel keeps 8 pixels from each screen edge: on an area 1920 wide starting at 0 it
        // has to lie within x 8 to 1911.
        EXPECT_TRUE(area.adjusted(8, 8, -8, -8).contains(f));
        EXPECT_FALSE(panel.panel()->isActiveWindow()) << "the panel leaves the keyboard alone";
        panel.close();
        EXPECT_FALSE(panel.isOpen());
    }
}

TEST_F(FloatingPanelTest, growsDownwardsWithStreamedTextKeepingItsTopEdge) {
    auto vm = viewModel("I have a dog.", Mode::withEngine(engine), "en", "es");
    panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(100, 60));
    // Measured before any text is pushed, so growth and the fixed corner are both judged against
    // the empty result.
    const QRect opened = frame();
    auto producer = engine->producer(0);
    ASSERT_TRUE(producer);
    std::string line = "Tengo un perro que corre por el parque todas las mañanas. ";
    // Six sentences of 58 characters are far too long for one line of the card, so the text has to
    // wrap and the body to grow.
    for (int i = 0; i < 6; ++i)
        producer->push(line);
    ASSERT_TRUE(waitFor([&] { return frame().height() > opened.height(); }, 1s))
        << opened.height() << " fitting " << panel.panel()->fittingSize().height() << " body "
        << static_cast<TranslationResultView*>(panel.rootView())->bodyHeight() << " text "
        << vm->targetText().size();
    EXPECT_EQ(frame().top(), opened.top());
    EXPECT_EQ(frame().left(), opened.left());
    // Growth is checked while the stream is still open; only now does it end, so a panel that fits
    // itself only at the end would have failed above.
    producer->finish();
    ASSERT_TRUE(waitFor([&] { return vm->status() == Status::done(); }));
    // The last re-fit follows the end of the stream on a later turn of the loop.
    waitFor([&] { return frame().size() == panel.panel()->fittingSize(); });
    // The result of the wait before this line is not used: if it runs out, this comparison fails
    // and prints both sizes.
    EXPECT_EQ(frame().size(), panel.panel()->fittingSize());
}

// The first card of a screenshot OCR shows the hint about continued capture: it takes its row
// above the footer and fades in with its symbol; when its time is up it fades out and gives the
// row back, the panel shrinking from its bottom edge. A later card has no such row at all.
TEST_F(FloatingPanelTest, theCaptureHintFadesInWithItsRowAndGivesTheRowBackWhenItGoes) {
    // The hint is shown once per user and the settings remember it, so the test needs them in
    // their first state.
    ASSERT_FALSE(settings.ocrStitchHintShown());
    auto vm = viewModel("Recognised text", Mode::systemLocal());
    // Both cards are built over the same view model. Only the re-fit is wired, as nothing here
    // closes or pins the panel through the card.
    const auto continuable = [&] {
        TranslationResultView::Options options = cardOptions(&settings);
        options.offersContinueCapture = true;
        auto* view = new TranslationResultView(vm.get(), std::move(options));
        QObject::connect(view, &TranslationResultView::layoutChanged, &panel,
                         &FloatingPanelController::refreshSize);
        return view;
    };
    auto* view = continuable();
    panel.show(view, visibleArea().topLeft() + QPoint(100, 60));
    // Two states are followed from here: isStitchHintVisible() turns false when the hint's time is
    // up, while isVisibleTo() stays true until the fade is over and the row is given back. The
    // steps below wait for them in that order.
    ASSERT_TRUE(view->isStitchHintVisible());
    QWidget* hint = view->stitchHint();
    EXPECT_TRUE(hint->isVisibleTo(view)) << "the hint has its row while it shows";
    auto* symbol = hint->findChild<QLabel*>(QStringLiteral("stitchHintSymbol"));
    ASSERT_NE(symbol, nullptr);
    EXPECT_FALSE(symbol->pixmap().isNull()) << "the hint carries its symbol";
    QToolButton* close = view->footer()->closeButton();
    const auto closeOnScreen = [&] {
        return QRect(close->mapToGlobal(QPoint(0, 0)), close->size());
    };
    settle();
    const QRect panelWithHint = frame();
    const QRect closeWithHint = closeOnScreen();
    // Read while the row is in place; the panel has to lose exactly this height later.
    const int row = hint->height();
    ASSERT_GT(row, 0);

    // Fading in: seen part-way, then whole.
    std::vector<double> seen;
    ASSERT_TRUE(waitFor(
        [&] {
            // Records the opacity at each poll. One value strictly between 0 and 1, as in 0, 0.4,
            // 1, proves a fade; a jump from 0 to 1 leaves none.
            seen.push_back(view->stitchHintOpacity());
            return view->stitchHintOpacity() >= 1.0;
        },
        2s));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double o) { return o > 0 && o < 1; }))
        << "it appeared at once";
    capture(panel.panel(), QStringLiteral("floating-panel-capture-hint.png"));

    // Its time is up: it fades out, then its row goes.
    ASSERT_TRUE(
        waitFor([&] { return !view->isStitchHintVisible(); },
                std::chrono::milliseconds(TranslationResultView::stitchHintMilliseconds) + 4s));
    // Emptied so that values left from fading in cannot pass for fading out.
    seen.clear();
    ASSERT_TRUE(waitFor(
        [&] {
            seen.push_back(view->stitchHintOpacity());
            return !hint->isVisibleTo(view);
        },
        2s))
        << "the faded hint kept its row";
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double o) { return o > 0 && o < 1; }))
        << "it vanished at once";
    settle();
    EXPECT_EQ(frame().topLeft(), panelWithHint.topLeft());
    // With a row of 28, a panel 300 high has to become 272. The top corner stays, so the bottom
    // edge and the close button next to it move up by the same 28.
    EXPECT_EQ(frame().height(), panelWithHint.height() - row) << "the panel kept the empty row";
    EXPECT_EQ(closeOnScreen().top(), closeWithHint.top() - row);
    capture(panel.panel(), QStringLiteral("floating-panel-capture-hint-gone.png"));

    // Shown once per user: the next such card has no row for it.
    auto* next = continuable();
    panel.show(next, visibleArea().topLeft() + QPoint(100, 60));
    settle();
    EXPECT_FALSE(next->isStitchHintVisible());
    EXPECT_FALSE(next->stitchHint()->isVisibleTo(next));
}

TEST_F(FloatingPanelTest, aSecondResultReplacesTheContentWherePanelAndPinStand) {
    auto first = viewModel("", Mode::systemLocal());
    panel.show(card(first.get()), visibleArea().center());
    // Moves the window by code in place of a user's drag; the next show() has to respect the new
    // place.
    panel.panel()->move(frame().topLeft() + QPoint(-50, -40));
    const QPoint dragged = frame().topLeft();
    panel.setPinned(true);
    auto second = viewModel("", Mode::systemLocal());
    TranslationResultView* replacement = card(second.get());
    // A fresh opening at this point would put the corner at (17, 17), so a panel that follows the
    // pointer instead of staying is noticed.
    panel.show(replacement, QPoint(5, 5));
    EXPECT_EQ(panel.rootView(), replacement);
    EXPECT_EQ(frame().topLeft(), dragged);
    EXPECT_TRUE(panel.pinned());
    panel.close();
    EXPECT_FALSE(panel.pinned()) << "a closed panel forgets its pin";
}

TEST_F(FloatingPanelTest, anOutsideClickClosesItUnlessPinnedAndAClickInsideNever) {
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isOpen());
    X11TestClient elsewhere;
    auto vm = viewModel("", Mode::systemLocal());
    // ASSERT_TRUE returns from the function it stands in, here the lambda, so a failure is
    // recorded but the test goes on.
    const auto open = [&] {
        panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(100, 100));
        ASSERT_TRUE(panel.watchesOutsideClicks());
    };
    open();
    // Both points are worked out once and stay valid, because open() puts the panel at the same
    // place each time.
    const QPoint inside = frame().center();
    const QPoint outside = visibleArea().bottomRight() - QPoint(30, 30);

    pointer.click(inside.x(), inside.y());
    // The condition is never true, so this simply runs the event loop for 200 ms. That something
    // did not happen can only be seen after giving it time to happen.
    pumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(panel.isOpen()) << "a click into the panel keeps it";

    panel.setPinned(true);
    // X numbers the buttons 1 left, 2 middle, 3 right and 4 to 7 for the wheel. The right button
    // closes an unpinned panel further down, so here it is the pin that keeps it open.
    pointer.click(outside.x(), outside.y(), 3);
    pumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(panel.isOpen()) << "pinned";
    panel.setPinned(false);

    // The middle button pastes into the window under it, the wheel scrolls it: the user is
    // still reading the panel.
    for (const unsigned int button : {2u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(button);
        // Opens the panel again after a button that wrongly closed it, so the remaining buttons
        // are still tested.
        if (!panel.isOpen()) open(); // told below
        pointer.click(outside.x(), outside.y(), button);
        pumpUntil([] { return false; }, 200ms);
        EXPECT_TRUE(panel.isOpen()) << "button " << button << " elsewhere closed it";
    }

    for (const unsigned int button : {3u, 1u}) {
        SCOPED_TRACE(button);
        // The first button closes the panel if all goes well, so the second needs a new one.
        if (!panel.isOpen()) open();
        pointer.click(outside.x(), outside.y(), button);
        EXPECT_TRUE(pumpUntil([&] { return !panel.isOpen(); }))
            << "button " << button << " elsewhere left it open";
    }
}

TEST_F(FloatingPanelTest, escapeClosesItFromAnyWindowOfTheApplicationAndIsConsumed) {
    QLineEdit other;
    other.setWindowTitle("another window");
    other.setGeometry(700, 400, 200, 30);
    other.show();
    other.activateWindow();
    other.setFocus();
    // The keys go to whichever window has the focus, so the test cannot go on before this one
    // really has it.
    ASSERT_TRUE(pumpUntil([&] { return other.isActiveWindow(); }));
    int escapesSeen = 0;
    struct Counter : QObject {
        int* seen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress &&
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                ++*seen;
            return false;
        }
    } counter;
    // The pointer has no initial value and must be set before the filter is installed, since the
    // filter writes through it.
    counter.seen = &escapesSeen;
    // A filter on the window itself runs after those on the application, so an Escape consumed
    // there is never counted here.
    other.installEventFilter(&counter);

    auto vm = viewModel("", Mode::systemLocal());
    panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(100, 100));
    X11TestClient typist;
    typist.typeKeys({0xff1b}); // Escape, into the focused window of this application
    ASSERT_TRUE(pumpUntil([&] { return !panel.isOpen(); }));
    EXPECT_EQ(escapesSeen, 0) << "the Escape went to the panel only";

    // The same key with the panel gone: it shows that the counter works and that the zero above
    // was not an accident.
    typist.typeKeys({0xff1b});
    EXPECT_TRUE(pumpUntil([&] { return escapesSeen == 1; })) << "once closed, Escape passes";
}

// Counts the Escape presses that reach the application past the panel's own key filter:
// installed before the panel opens, it sees a key only after that filter let it through.
struct EscapesPastThePanel : QObject {
    // Qt calls the application filter installed last first, so an object made after the panel has
    // opened would see the key before the panel does.
    EscapesPastThePanel() { qApp->installEventFilter(this); }
    ~EscapesPastThePanel() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt delivers a key to the native window object before the widget, so only widgets count.
        // A key no widget accepts travels up through the parents and can be counted several times:
        // the number tells zero from non-zero, not how many presses there were.
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++seen;
        return false;
    }
    int seen = 0;
};

TEST_F(FloatingPanelTest, aClickIntoThePanelGivesItTheKeyboardAndEscapeThenClosesIt) {
    XTestPointer pointer;
    X11TestClient typist;
    // Gives the focus to the other client first, so that the panel would have to take it away to
    // become active.
    typist.activate();
    EscapesPastThePanel past;
    auto vm = viewModel("", Mode::systemLocal());
    panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(100, 100));
    ASSERT_TRUE(pumpUntil([&] { return panel.panel()->isVisible(); }));
    // Activation arrives late from the X server, so the panel gets time to take the focus wrongly
    // before it is checked.
    pumpUntil([] { return false; }, 100ms);
    EXPECT_FALSE(panel.panel()->isActiveWindow());
    const QPoint header = frame().topLeft() + QPoint(40, 14);
    pointer.click(header.x(), header.y());
    EXPECT_TRUE(pumpUntil([&] { return panel.panel()->isActiveWindow(); }));
    EXPECT_TRUE(panel.isOpen());
    capture(panel.panel(), QStringLiteral("floating-panel-clicked-for-the-keyboard.png"));

    // The count is taken after the click, so it changes only if the Escape goes to the wrong
    // client.
    const int typistKeys = typist.keyPresses();
    typist.typeKeys({XK_Escape}); // to the focused window: the panel's now
    EXPECT_TRUE(pumpUntil([&] { return !panel.isOpen(); })) << "Escape left it open";
    EXPECT_EQ(past.seen, 0) << "the Escape went on to a view";
    EXPECT_EQ(typist.keyPresses(), typistKeys) << "the Escape went to the other client";
}

TEST_F(FloatingPanelTest, anEmptyCardOpenedForTypingTakesTheKeyboardInItsEditor) {
    auto vm = viewModel("", Mode::systemLocal());
    auto* view = card(vm.get());
    panel.show(view, visibleArea().topLeft() + QPoint(100, 100));
    panel.focusForTyping();
    // focusWidget() is null while no window of the application has the focus, so the activation
    // has to arrive first.
    ASSERT_TRUE(pumpUntil([&] { return panel.panel()->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(view->sourceRow()->editor()));
}

TEST_F(FloatingPanelTest, capturesShortLongAndFailedResults) {
    const QPoint at = visibleArea().topLeft() + QPoint(80, 60);
    {
        auto vm = viewModel("I have a dog.", Mode::withEngine(engine), "en", "es");
        panel.show(card(vm.get()), at);
        auto producer = engine->producer(0);
        producer->push("Tengo un perro.");
        producer->finish();
        ASSERT_TRUE(waitFor([&] { return vm->status() == Status::done(); }));
        capture(panel.panel(), "floating-panel-short.png");
        // The view model dies at the end of this block and the card works on it, so the panel lets
        // go of the card first.
        panel.close();
        settle();
    }
    {
        std::string text;
        // Twelve sentences of 63 characters, 756 in all.
        for (int i = 0; i < 12; ++i)
            text += "The committee reviewed the proposal in detail and approved it. ";
        // A new engine, as the stream of the first one is already finished; producer(0) then
        // belongs to this block.
        engine = std::make_shared<HandFedStreamingEngine>("cloud.stream2", "Stream");
        auto vm = viewModel(text, Mode::withEngine(engine), "en", "es");
        panel.show(card(vm.get()), at);
        auto producer = engine->producer(0);
        ASSERT_TRUE(producer);
        producer->push("El comité revisó la propuesta en detalle y la aprobó. ");
        producer->finish();
        ASSERT_TRUE(waitFor([&] { return vm->status() == Status::done(); }));
        auto* view = static_cast<TranslationResultView*>(panel.rootView());
        EXPECT_FALSE(view->professionalHint()->isHidden());
        capture(panel.panel(), "floating-panel-long.png");
        panel.close();
        settle();
    }
    {
        engine = std::make_shared<HandFedStreamingEngine>("cloud.stream3", "Stream");
        auto vm = viewModel("I have a dog.", Mode::withEngine(engine), "en", "es");
        panel.show(card(vm.get()), at);
        auto producer = engine->producer(0);
        ASSERT_TRUE(producer);
        // Some text arrives before the failure, so the card has to offer the retry beside a
        // partial result.
        producer->push("Tengo");
        producer->fail(CloudEngineError::missingKey());
        ASSERT_TRUE(waitFor([&] { return vm->status().isFailed(); }));
        auto* view = static_cast<TranslationResultView*>(panel.rootView());
        EXPECT_FALSE(view->retryButton()->isHidden());
        capture(panel.panel(), "floating-panel-failure.png");
        panel.close();
        settle();
    }
}

// The panel as a user meets it on a bare X server and under openbox.
class FloatingPanelWindowManagerTest : public FloatingPanelTest,
                                       public testing::WithParamInterface<WindowManager> {
protected:
    void SetUp() override {
        FloatingPanelTest::SetUp();
        // A skip in the base SetUp() only returns from that function, so it is asked for here
        // before a window manager is started.
        if (IsSkipped()) return;
        windowManager = startWindowManager(GetParam());
        // The handle is used only for openbox; the run without a window manager has no process to
        // ask about.
        if (GetParam() == WindowManager::openbox) {
            ASSERT_TRUE(windowManager->isRunning()) << "openbox did not start";
        }
    }
    void TearDown() override {
        // The panel closes while the window manager is still there to handle it; the manager goes
        // last.
        FloatingPanelTest::TearDown();
        windowManager.reset();
    }

    // Opens a finished card at a fixed place and waits until the X server shows it.
    void openCard() {
        // Kept in a member because the card goes on using it after this function has returned.
        vm = viewModel("", Mode::systemLocal());
        panel.show(card(vm.get()), visibleArea().topLeft() + QPoint(200, 150));
        // Asks the X server, since Qt calls a widget visible as soon as show() has run, before the
        // window is really on the screen. The pause afterwards lets late moves or focus changes by
        // a window manager arrive.
        ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(panelWindow()); }));
        pumpUntil([] { return false; }, 200ms);
    }
    // Qt's window id type can be wider than the 32 bits of an X id, so the cast loses nothing.
    std::uint32_t panelWindow() const { return static_cast<std::uint32_t>(panel.panel()->winId()); }
    // A point of the card's title row away from its label and buttons, in global coordinates.
    QPoint blankOfHeader() const { return frame().topLeft() + QPoint(frame().width() / 2, 14); }
    // The parameter is part of the name, so the run under openbox does not overwrite the pictures
    // of the run without it.
    QString captureName(const char* state) const {
        std::ostringstream name;
        name << "floating-panel-" << state << "-" << GetParam() << ".png";
        return QString::fromStdString(name.str());
    }
    // Always takes the full 300 ms. It belongs before checks that nothing has changed, for which
    // there is no condition to wait on.
    static void settleInput() {
        pumpUntil([] { return false; }, 300ms);
    }

    std::unique_ptr<OpenboxSession> windowManager;
    std::unique_ptr<TranslationViewModel> vm;
    XTestPointer pointer;
};

// Escape typed into the application the user works in is that application's: it may close
// a dialog or leave a mode there, and the panel beside the work stays, pinned or not. Once a
// click has given the panel the keyboard, Escape closes it and goes nowhere else.
TEST_P(FloatingPanelWindowManagerTest, escapeTypedIntoAnotherClientLeavesItOpenAndReachesIt) {
    X11TestClient typist;
    typist.activate();
    // Has to exist before openCard(), or its filter would run ahead of the panel's.
    EscapesPastThePanel past;
    openCard();
    ASSERT_FALSE(panel.panel()->isActiveWindow()) << "the panel took the keyboard";

    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        panel.setPinned(pinned);
        // Taken anew in each round, because the count of the round before has already gone up.
        const int keys = typist.keyPresses();
        typist.typeKeys({XK_Escape});
        ASSERT_TRUE(pumpUntil([&] { return typist.keyPresses() == keys + 1; }))
            << "the other client lost its Escape";
        // The key has reached the other client by now; the extra time would let a panel that also
        // heard it close.
        settleInput();
        ASSERT_TRUE(panel.isOpen()) << "Escape elsewhere closed the panel";
    }
    panel.setPinned(false);
    capture(panel.panel(), captureName("after-escape-elsewhere"));

    // Until this click the panel has no focus, so only from here on may an Escape close it.
    pointer.click(blankOfHeader().x(), blankOfHeader().y());
    ASSERT_TRUE(pumpUntil([&] { return panel.panel()->isActiveWindow(); }))
        << "a click into the panel did not give it the keyboard";
    const int keys = typist.keyPresses();
    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil([&] { return !panel.isOpen(); })) << "Escape in the panel left it open";
    settleInput();
    EXPECT_EQ(past.seen, 0) << "the Escape went on to a view";
    EXPECT_EQ(typist.keyPresses(), keys) << "the Escape went to the other client";
}

// A menu opened on the panel over the user's work holds the keyboard while the other client
// keeps the focus: Escape closes the menu alone, and the next one goes to the other client,
// the panel staying open.
TEST_P(FloatingPanelWindowManagerTest, escapeWithAMenuOpenOverAnotherClientClosesTheMenuAlone) {
    X11TestClient typist;
    typist.activate();
    openCard();
    ASSERT_FALSE(panel.panel()->isActiveWindow()) << "the panel took the keyboard";
    auto* menu = new QMenu(panel.rootView());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("复制"));
    // The menu deletes itself when it closes. The guarded pointer then turns null, so the checks
    // below can ask about it without touching a deleted object.
    QPointer<QMenu> open = menu;
    menu->popup(frame().topLeft() + QPoint(40, 40));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activePopupWidget() == menu; }));
    settleInput();
    // Rules out a menu that lost its grab or closed on its own, which would make the Escape below
    // look as if it had worked.
    ASSERT_TRUE(open && open->isVisible()) << "the menu closed by itself";
    const int keys = typist.keyPresses();
    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil([&] { return !open || !open->isVisible(); })) << "the menu stayed";
    settleInput();
    EXPECT_TRUE(panel.isOpen()) << "Escape in the menu closed the panel";

    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil([&] { return typist.keyPresses() > keys; }))
        << "the other client never got the next Escape";
    settleInput();
    EXPECT_TRUE(panel.isOpen()) << "Escape elsewhere closed the panel";
}

TEST_P(FloatingPanelWindowManagerTest, aDragOnABlankPartOfTheCardMovesThePanel) {
    openCard();
    const QPoint grip = blankOfHeader();
    // childAt() expects coordinates of the panel, so the screen point is converted first.
    QWidget* under = panel.panel()->childAt(panel.panel()->mapFromGlobal(grip));
    // The drag only tests the blank area if no control is hit: a button or a widget that takes the
    // focus would use the press itself. No child at all fails here too.
    ASSERT_TRUE(under && !qobject_cast<QAbstractButton*>(under) &&
                under->focusPolicy() == Qt::NoFocus)
        << "the grip is not a blank part of the card";
    const QRect before = frame();
    pointer.drag(grip.x(), grip.y(), -60, 45);
    EXPECT_TRUE(pumpUntil([&] { return frame() == before.translated(-60, 45); }))
        << "from " << before.x() << "," << before.y() << " to " << frame().x() << ","
        << frame().y();
    // Qt may report the position it asked for; the server says where the window really is.
    EXPECT_EQ(X11Probe::rootGeometry(panelWindow()).topLeft(), before.topLeft() + QPoint(-60, 45))
        << "the X server disagrees about where the panel is";
    settleInput();
    EXPECT_TRUE(panel.isOpen()) << "dragging closed it";
    capture(panel.panel(), captureName("dragged"));

    // A drag that starts on a control is that control's: the pin button pins, nothing moves.
    auto* view = static_cast<TranslationResultView*>(panel.rootView());
    QAbstractButton* pin = view->footer()->pinButton();
    const QPoint onPin = pin->mapToGlobal(pin->rect().center());
    // The baseline is the place after the first drag, not the one where the card opened.
    const QRect moved = frame();
    // Three by two pixels from the centre, so the pointer is still over the button when it is
    // released.
    pointer.drag(onPin.x(), onPin.y(), 3, 2);
    settleInput();
    EXPECT_EQ(frame(), moved);
}

TEST_P(FloatingPanelWindowManagerTest, itStaysOnEveryDesktop) {
    openCard();
    // This value stands for all desktops in the window manager hints.
    EXPECT_EQ(X11Probe::cardinal(panelWindow(), "_NET_WM_DESKTOP"), 0xFFFFFFFFu);
    // A window manager owns _NET_WM_STATE once it manages the window and keeps only the
    // states it knows: openbox has no sticky state, its desktop 0xFFFFFFFF says the same.
    const auto states = X11Probe::atomNames(panelWindow(), "_NET_WM_STATE");
    if (!windowManager || X11Probe::windowManagerSupports("_NET_WM_STATE_STICKY")) {
        EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_STICKY"), states.end())
            << "states: " << testing::PrintToString(states);
    }
    // The rest needs desktops that really hide windows, which only the run under openbox has.
    if (GetParam() != WindowManager::openbox) return;

    // Openbox hides whatever is not on the desktop the user switches to.
    X11TestClient elsewhere;
    // This window is the control: it must be on screen before the switch and gone after it, or a
    // panel that is still visible would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(elsewhere.window()); }));
    ASSERT_EQ(X11Probe::currentDesktop(), 0u);
    X11Probe::switchToDesktop(1);
    ASSERT_TRUE(pumpUntil([] { return X11Probe::currentDesktop() == 1u; }));
    EXPECT_TRUE(pumpUntil([&] { return !X11Probe::isViewable(elsewhere.window()); }))
        << "the desktop switch hid nothing";
    EXPECT_TRUE(X11Probe::isViewable(panelWindow())) << "the panel stayed behind";
    EXPECT_TRUE(panel.isOpen());
    // Goes back to the first desktop, so the test ends where it began.
    X11Probe::switchToDesktop(0);
    ASSERT_TRUE(pumpUntil([] { return X11Probe::currentDesktop() == 0u; }));
}

TEST_P(FloatingPanelWindowManagerTest, aClickInsideKeepsItAndAClickIntoAnotherClientClosesIt) {
    X11TestClient elsewhere;
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(elsewhere.window()); }));
    openCard();
    const QRect opened = frame();
    const QPoint inside = blankOfHeader();
    pointer.click(inside.x(), inside.y());
    settleInput();
    EXPECT_TRUE(panel.isOpen()) << "a click into the panel closed it";
    // A quick click on a blank part is no move, nor one left hanging on the pointer.
    pointer.moveTo(inside.x() + 150, inside.y() + 120);
    settleInput();
    EXPECT_EQ(frame(), opened);
    EXPECT_EQ(X11Probe::rootGeometry(panelWindow()), opened);
    capture(panel.panel(), captureName("clicked"));

    const QRect other = X11Probe::rootGeometry(elsewhere.window());
    // If the two windows overlapped, the clicks meant for the other client could land on the
    // panel.
    ASSERT_FALSE(other.intersects(frame())) << "the other client lies under the panel";
    // A middle click pastes there; the panel the text may have come from stays.
    const int presses = elsewhere.buttonPresses();
    pointer.click(other.center().x(), other.center().y(), 2);
    ASSERT_TRUE(pumpUntil([&] { return elsewhere.buttonPresses() > presses; }))
        << "the middle click did not reach the other client";
    // The click has arrived at the other client; the panel still gets time to react to it wrongly.
    settleInput();
    EXPECT_TRUE(panel.isOpen()) << "a middle click into another client closed it";

    pointer.click(other.center().x(), other.center().y());
    EXPECT_TRUE(pumpUntil([&] { return !panel.isOpen(); })) << "the outside click left it open";
}

// Each test of the group runs twice, once per value. The empty first argument leaves out the
// instance prefix, and windowManagerTestName makes the ending that tells the two runs apart.
INSTANTIATE_TEST_SUITE_P(, FloatingPanelWindowManagerTest,
                         testing::Values(WindowManager::none, WindowManager::openbox),
                         windowManagerTestName);
} // namespace
} // namespace quillora::test
