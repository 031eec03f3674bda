// The selection road from end to end, as a user meets it: another X client holds a selection,
// the translate-selection hot key is pressed through XTest, the container captures the text,
// an OpenAI-compatible service served on 127.0.0.1 streams the translation with its key read
// from the Secret Service, and the floating panel beside the pointer shows it, re-fits, closes
// and records the history row.

#include "core/Logging/Log.hpp"

#include "app/App/AppContainer.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/App/URLSchemeHandler.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/Platform/GlobalHotkeyManager.hpp"
#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/Main/MainInputBridge.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/Main/SlotResultSection.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/ResultSourceRow.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/Paths.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "platform/keychain/KeychainSecretStore.hpp"
#include "platform/x11/X11Keymap.hpp"
#include "tests/app/App/LoopbackEngineContainer.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status // Xlib's macro; the view model has a type of that name
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

using namespace quillora;
using namespace std::chrono_literals;
using app::AppContainer;
using app::TranslationResultView;
using app::TranslationViewModel;
using test::pumpUntil;
using test::Reply;

namespace {

constexpr const char* engineID = test::kLoopbackEngineID;
constexpr const char* chatPath = test::kChatPath;
using test::chatStream;
constexpr std::uint32_t escapeKey = XK_Escape;

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& piece : pieces)
        all += piece;
    return all;
}

// Moves the pointer as another client's input would, without clicking.
void movePointer(QPoint to) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, to.x(), to.y(), 0);
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_TRUE(pumpUntil([&] { return QCursor::pos() == to; }))
        << QCursor::pos().x() << "," << QCursor::pos().y();
}

// Leaves nobody owning PRIMARY or CLIPBOARD, so "nothing selected" really is nothing.
void releaseSelections() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    for (const char* name : {"PRIMARY", "CLIPBOARD"})
        XSetSelectionOwner(display, XInternAtom(display, name, False), None, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// How far `point` lies from `frame`; 0 inside it.
double distanceTo(const QRect& frame, QPoint point) {
    const int dx = std::max({frame.left() - point.x(), 0, point.x() - frame.right()});
    const int dy = std::max({frame.top() - point.y(), 0, point.y() - frame.bottom()});
    return std::hypot(dx, dy);
}

void capture(QWidget* widget, const QString& name) {
    EXPECT_TRUE(widget->grab().save(quillora::test::screenshotFile(name))) << name.toStdString();
}

class SelectionTranslationTest : public test::LoopbackEngineContainerTest {
protected:
    SelectionTranslationTest() : LoopbackEngineContainerTest("org.quillora.tests.selection") {}

    void SetUp() override {
        LoopbackEngineContainerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(container->hotkeys().identifier(HotkeyAction::translateSelection).has_value());
        ASSERT_EQ(
            container->hotkeys().registrationProblems().count(HotkeyAction::translateSelection),
            0u);
    }
    void beforeContainer() override { releaseSelections(); }

    // Presses the translate-selection shortcut of the settings, typed through `client`.
    void pressTranslateSelection(test::X11TestClient& client) {
        press(HotkeyAction::translateSelection, client);
    }

    // Selects `text` in the other client, puts the pointer at `pointer` and presses the hot
    // key; returns the card once the panel is open.
    TranslationResultView* translateSelection(test::X11TestClient& other, const std::string& text,
                                              QPoint pointer) {
        other.ownPrimary(text);
        other.activate();
        movePointer(pointer);
        pressTranslateSelection(other);
        if (!pumpUntil([&] { return container->resultPanel().isOpen(); }, 3s)) {
            ADD_FAILURE() << "the hot key opened no panel";
            return nullptr;
        }
        auto* card = qobject_cast<TranslationResultView*>(container->resultPanel().rootView());
        EXPECT_NE(card, nullptr);
        return card;
    }

    bool waitDone(TranslationResultView* card) {
        return pumpUntil([&] {
            return card->viewModel() &&
                   card->viewModel()->status() == TranslationViewModel::Status::done();
        });
    }

    QRect frame() const { return container->resultPanel().panel()->frameGeometry(); }
    static QRect visibleArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Clicks the header of the open panel: the user turns to it, and it takes the keyboard.
    void clickIntoPanel() {
        const QPoint header = frame().topLeft() + QPoint(40, 14);
        pointer.click(header.x(), header.y());
        ASSERT_TRUE(pumpUntil([&] { return container->resultPanel().panel()->isActiveWindow(); }));
    }

    // Clicks `button` as the user does (scrolled to first when it sits in a scroll area) and
    // returns the entries of the menu it opens, then closes the menu. A timer reads it, since a
    // button's own menu runs a loop of its own.
    std::vector<std::string> menuOpenedBy(QWidget* button) {
        for (QWidget* w = button->parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(button);
                QCoreApplication::processEvents();
                break;
            }
        }
        // A window that still grows with its results moves the button: aim once it rests.
        QPoint placed = button->mapToGlobal(QPoint(0, 0));
        int still = 0;
        pumpUntil([&] {
            const QPoint now = button->mapToGlobal(QPoint(0, 0));
            still = now == placed ? still + 1 : 0;
            placed = now;
            return still >= 40;
        });
        std::optional<std::vector<std::string>> entries;
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible() || entries) return;
            entries.emplace();
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) entries->push_back(action->text().toStdString());
            menu->close();
        });
        reader.start(20);
        const QPoint centre = button->mapToGlobal(button->rect().center());
        pointer.click(centre.x(), centre.y());
        if (!pumpUntil([&] { return entries.has_value(); })) {
            ADD_FAILURE() << "no menu opened";
            return {};
        }
        pumpUntil([] { return QApplication::activePopupWidget() == nullptr; });
        return *entries;
    }

    test::XTestPointer pointer;
};

bool lists(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

} // namespace

TEST_F(SelectionTranslationTest,
       theHotKeyStreamsTheSelectionIntoThePanelBesideThePointerAndRecordsIt) {
    const std::string source = "The committee reviewed the proposal in detail.";
    const std::vector<std::string> pieces = {
        "委员会详细审议了",
        "这项提案，",
        "并在当天下午的全体会议上以压倒性多数批准了它。",
        "会议还决定成立一个专门的工作小组，负责在今后六个月内跟进提案的具体落实情况。",
        "工作小组将定期向委员会提交书面报告，说明每一阶段的进展、遇到的困难以及需要调整的地方。",
        "委员们一致认为，这项提案对于改善社区的公共服务具有重要意义，值得投入更多的时间和资源。",
        "下一次会议将在下个月的第一个星期二举行，届时工作小组将汇报第一阶段的成果。",
    };
    Reply reply = chatStream(pieces);
    // Held after the first two pieces so that the card is seen mid-stream; then the rest
    // arrives in small steps.
    auto midStream = test::Gate::make();
    reply.withChunkGate(3, midStream);
    for (std::size_t i = 4; i < reply.chunks.size(); ++i)
        reply.withChunkDelay(i, 15ms);
    server.enqueue("POST", chatPath, reply);

    test::X11TestClient other;
    const QPoint at = visibleArea().topLeft() + QPoint(160, 120);
    TranslationResultView* card = translateSelection(other, "  " + source + "\n", at);
    ASSERT_NE(card, nullptr);
    TranslationViewModel* vm = card->viewModel();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->sourceText(), source) << "the captured text is trimmed";
    std::vector<std::string> published;
    QObject::connect(vm, &TranslationViewModel::targetTextChanged, vm,
                     [&] { published.push_back(vm->targetText()); });

    // Beside the pointer (right of and below it here), wholly on screen, not taking the
    // keyboard from the application the user works in.
    const QRect opened = frame();
    EXPECT_FALSE(opened.contains(at));
    EXPECT_LE(distanceTo(opened, at), 24.0) << "panel at " << opened.x() << "," << opened.y();
    EXPECT_GT(opened.left(), at.x());
    EXPECT_GT(opened.top(), at.y());
    EXPECT_TRUE(visibleArea().contains(opened));
    EXPECT_FALSE(container->resultPanel().panel()->isActiveWindow());

    // Mid-stream: the partial text with the streaming cursor.
    const std::string partial = pieces[0] + pieces[1];
    ASSERT_TRUE(pumpUntil([&] {
        return vm->targetText() == partial && card->statusLabel()->isVisible();
    })) << "partial: "
        << vm->targetText();
    EXPECT_EQ(vm->status(), TranslationViewModel::Status::translating());
    EXPECT_TRUE(card->statusLabel()->text().contains(QString::fromStdString(partial)));
    EXPECT_TRUE(card->statusLabel()->text().contains(QStringLiteral("▌")));
    EXPECT_EQ(card->shownTranslation(), partial);
    ASSERT_TRUE(pumpUntil(
        [&] { return frame().size() == container->resultPanel().panel()->fittingSize(); }));
    const QRect shortFrame = frame();
    capture(container->resultPanel().panel(), "selection-panel-streaming.png");

    midStream->open();
    ASSERT_TRUE(waitDone(card)) << "status kind " << static_cast<int>(vm->status().kind) << " "
                                << vm->status().message;
    const std::string translation = joined(pieces);
    EXPECT_EQ(vm->targetText(), translation);
    EXPECT_EQ(card->shownTranslation(), translation);
    EXPECT_FALSE(card->statusLabel()->text().contains(QStringLiteral("▌")));
    // The text arrived piece by piece, each a longer beginning of the final text.
    EXPECT_GE(published.size(), 3u);
    for (const auto& step : published)
        EXPECT_EQ(translation.rfind(step, 0), 0u) << step;

    // Re-fitted to the long text: taller, the top-left corner where it was, still on screen.
    ASSERT_TRUE(pumpUntil(
        [&] { return frame().size() == container->resultPanel().panel()->fittingSize(); }));
    EXPECT_GT(frame().height(), shortFrame.height());
    EXPECT_EQ(frame().topLeft(), shortFrame.topLeft());
    EXPECT_TRUE(visibleArea().contains(frame()));
    capture(container->resultPanel().panel(), "selection-panel-done.png");

    // One streamed request to the service, with the key from the keyring and the selection.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("Authorization").value_or(""),
              std::string("Bearer ") + LoopbackEngineContainerTest::apiKey);
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body.value("stream", false), true);
    ASSERT_TRUE(body.contains("messages"));
    EXPECT_EQ(body["messages"].back().value("content", ""), source);

    ASSERT_NE(container->historyStore(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return container->historyStore()->count() == 1; }));
    const auto rows = container->historyStore()->recent(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sourceText, source);
    EXPECT_EQ(rows[0].targetText, translation);
    EXPECT_EQ(rows[0].engineLabel, vm->engineLabel());
    EXPECT_NE(rows[0].engineLabel.find("OpenAI"), std::string::npos) << rows[0].engineLabel;
    EXPECT_FALSE(rows[0].isLocal);
    EXPECT_EQ(rows[0].targetLanguage, "zh-Hans");
}

TEST_F(SelectionTranslationTest, thePanelOpensNextToThePointerAndStaysOnScreenWhileItGrows) {
    struct Case {
        const char* name;
        QPoint pointer;
        bool rightOfPointer;
        bool belowPointer;
    };
    const QRect area = visibleArea();
    const std::vector<Case> cases = {
        {"room on every side", area.topLeft() + QPoint(200, 150), true, true},
        {"near the bottom-right corner", area.bottomRight() - QPoint(6, 6), false, false},
    };
    test::X11TestClient other;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer waits until the opening frame has been judged, then grows the card by
        // many lines.
        auto answer = test::Gate::make();
        std::vector<std::string> pieces(
            8, "这一段很长的译文会让浮窗长高好几行，直到它贴住屏幕的边缘为止。");
        server.enqueue("POST", chatPath, chatStream(pieces).withHeadGate(answer));

        TranslationResultView* card = translateSelection(
            other, "Sentence number " + std::to_string(++n) + " of the placement check.",
            c.pointer);
        ASSERT_NE(card, nullptr);
        const QRect opened = frame();
        EXPECT_FALSE(opened.contains(c.pointer));
        EXPECT_LE(distanceTo(opened, c.pointer), 24.0) << opened.x() << "," << opened.y();
        EXPECT_EQ(opened.left() > c.pointer.x(), c.rightOfPointer) << opened.x();
        EXPECT_EQ(opened.top() > c.pointer.y(), c.belowPointer) << opened.y();
        EXPECT_TRUE(area.contains(opened));

        answer->open();
        ASSERT_TRUE(waitDone(card));
        ASSERT_TRUE(pumpUntil(
            [&] { return frame().size() == container->resultPanel().panel()->fittingSize(); }));
        EXPECT_GT(frame().height(), opened.height());
        EXPECT_TRUE(area.contains(frame())) << frame().y() << "+" << frame().height();
        container->resultPanel().close();
    }
}

TEST_F(SelectionTranslationTest, escapeAndOutsideClicksCloseThePanelUnlessItIsPinned) {
    server.on("POST", chatPath, chatStream({"好的。"}));
    test::X11TestClient other;
    const QPoint at = visibleArea().topLeft() + QPoint(300, 200);
    const QPoint inOtherClient(60, 40); // the other client's window sits at the origin

    // Escape pressed while the other application has the keyboard is that application's key
    // alone: the panel stays.
    TranslationResultView* card = translateSelection(other, "Close me with Escape.", at);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitDone(card));
    const int pressesBefore = other.keyPresses();
    other.typeKeys({escapeKey});
    ASSERT_TRUE(pumpUntil([&] { return other.keyPresses() > pressesBefore; }));
    pumpUntil([] { return false; }, 250ms);
    ASSERT_TRUE(container->resultPanel().isOpen()) << "Escape elsewhere closed the panel";
    // Turned to the panel, Escape closes it.
    clickIntoPanel();
    other.typeKeys({escapeKey});
    ASSERT_TRUE(pumpUntil([&] { return !container->resultPanel().isOpen(); }))
        << "Escape left the panel open";
    EXPECT_EQ(other.keyPresses(), pressesBefore + 1) << "the panel's Escape went elsewhere too";

    // A left click into the other application closes an unpinned panel; a middle click, which
    // pastes there, does not.
    card = translateSelection(other, "Close me with a click elsewhere.", at);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitDone(card));
    ASSERT_TRUE(container->resultPanel().watchesOutsideClicks());
    const int clicksBefore = other.buttonPresses();
    pointer.click(inOtherClient.x(), inOtherClient.y(), 2);
    ASSERT_TRUE(pumpUntil([&] { return other.buttonPresses() > clicksBefore; }));
    pumpUntil([] { return false; }, 250ms);
    ASSERT_TRUE(container->resultPanel().isOpen()) << "a middle click elsewhere closed the panel";
    pointer.click(inOtherClient.x(), inOtherClient.y());
    ASSERT_TRUE(pumpUntil([&] { return !container->resultPanel().isOpen(); }))
        << "the outside click left it open";

    // Pinned with the card's own pin button: an outside click leaves it, Escape still closes.
    card = translateSelection(other, "Keep me while pinned.", at);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitDone(card));
    QToolButton* pin = card->footer()->pinButton();
    ASSERT_TRUE(pumpUntil([&] { return pin->isVisible(); }));
    const QPoint pinCentre = pin->mapToGlobal(pin->rect().center());
    pointer.click(pinCentre.x(), pinCentre.y());
    ASSERT_TRUE(pumpUntil([&] { return container->resultPanel().pinned(); }))
        << "the pin button did not pin";
    EXPECT_TRUE(card->isPinned());
    pointer.click(inOtherClient.x(), inOtherClient.y());
    pumpUntil([] { return false; }, 250ms);
    EXPECT_TRUE(container->resultPanel().isOpen()) << "a pinned panel closed on an outside click";
    ASSERT_TRUE(pumpUntil([&] { return container->resultPanel().panel()->isActiveWindow(); }));
    other.typeKeys({escapeKey});
    ASSERT_TRUE(pumpUntil([&] { return !container->resultPanel().isOpen(); }))
        << "Escape left the pinned panel open";
    EXPECT_FALSE(container->resultPanel().pinned());
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(SelectionTranslationTest,
       withNothingSelectedTheHotKeyOpensAnEmptyTranslatorThatTakesTyping) {
    server.on("POST", chatPath, chatStream({"我的猫"}));
    test::X11TestClient other; // active, but selects nothing and does not answer a copy
    other.activate();
    movePointer(visibleArea().topLeft() + QPoint(250, 180));
    test::ScopedLogCapture log;
    pressTranslateSelection(other);
    ASSERT_TRUE(pumpUntil([&] { return container->resultPanel().isOpen(); }, 3s));
    EXPECT_NE(log.sink().allText().find("未捕获到选中文本，弹出空窗供输入"), std::string::npos)
        << log.sink().allText();

    auto* card = qobject_cast<TranslationResultView*>(container->resultPanel().rootView());
    ASSERT_NE(card, nullptr);
    TranslationViewModel* vm = card->viewModel();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->sourceText(), "");
    EXPECT_EQ(vm->status(), TranslationViewModel::Status::done());
    EXPECT_TRUE(card->placeholderLabel()->isVisible());

    // Ready for typing: the panel has the keyboard, in the source editor.
    app::ResultSourceEditor* editor = card->sourceRow()->editor();
    ASSERT_TRUE(pumpUntil([&] { return container->resultPanel().panel()->isActiveWindow(); }));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == editor; }));
    for (std::uint32_t key : {XK_m, XK_y, XK_space, XK_c, XK_a, XK_t})
        other.typeKeys({key});
    ASSERT_TRUE(pumpUntil([&] { return editor->toPlainText() == "my cat"; }))
        << editor->toPlainText().toStdString();
    // Nothing was translated while the card waited for typing.
    EXPECT_EQ(vm->status(), TranslationViewModel::Status::done());
    EXPECT_EQ(server.requestCount(), 0u);

    // Return sends what was typed to the default engine.
    other.typeKeys({XK_Return});
    ASSERT_TRUE(pumpUntil([&] { return vm->sourceText() == "my cat"; }));
    ASSERT_TRUE(waitDone(card));
    EXPECT_EQ(card->shownTranslation(), "我的猫");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(
        nlohmann::json::parse(server.lastRequest().body)["messages"].back().value("content", ""),
        "my cat");
}

TEST_F(SelectionTranslationTest,
       withTheFullWindowStyleTheHotKeyOverNothingShowsTheMainWindowInstead) {
    container->settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::fullWindow);
    test::X11TestClient other;
    other.activate();
    test::ScopedLogCapture log;
    pressTranslateSelection(other);
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }, 3s));
    EXPECT_NE(log.sink().allText().find("未捕获到选中文本，弹出空窗供输入"), std::string::npos);
    EXPECT_FALSE(container->resultPanel().isOpen());
    EXPECT_FALSE(container->mainInputBridge().pendingText().has_value());
    EXPECT_EQ(server.requestCount(), 0u);
}
// A megabyte without a space handed in by another program: the input shows it and the
// interface thread keeps turning (word-boundary wrapping used to hold it for minutes).
TEST_F(SelectionTranslationTest, aMegabyteWithoutSpacesShowsWithoutFreezingTheInterface) {
    const std::string token(1000 * 1000, 'x');
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();
    container->urlScheme().handleURL("quillora://translate?text=" + token);
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }, 10s));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return view->input().size() == token.size(); }, 30s));
    // Painted and laid out: a few more turns of the loop with the window on screen.
    pumpUntil([] { return false; }, 500ms);
    ticker.stop();
    // Under half a second on an idle machine; word-boundary wrapping took minutes. The bound
    // leaves room for a loaded one.
    EXPECT_LT(longestGap, 20000) << "the interface thread stood still for " << longestGap << " ms";
    EXPECT_EQ(view->editor()->wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(server.requestCount(), 0u);
}

// Another program's address is a proposal: its text waits in the main window's input, whatever
// the result style, and nothing goes to the engine until the user presses Return.
// One user-perceived character of thousands of combining marks (Qt shapes a cluster whole, at
// every repaint): whatever brings it in, a view holds it cut to the bound.
TEST_F(SelectionTranslationTest, aCharacterOfThousandsOfMarksIsCutBeforeItReachesAView) {
    std::string marks;
    for (int i = 0; i < 5000; ++i)
        marks += "\u0301";
    const std::string zalgo = "Z" + marks + "algo";
    const auto longestCluster = [](const QString& shown) {
        std::size_t longest = 0;
        for (const std::string& cluster : unicode::graphemes(shown.toStdString()))
            longest = std::max(longest, unicode::codepoints(cluster).size());
        return longest;
    };
    constexpr auto bound = static_cast<std::size_t>(app::LongTextWrap::longestCluster);

    // The selection, and a translation that carries the marks back.
    server.on("POST", chatPath, chatStream({"译" + marks}));
    test::X11TestClient other;
    TranslationResultView* card =
        translateSelection(other, zalgo, visibleArea().topLeft() + QPoint(160, 120));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitDone(card));
    const QString source = card->sourceRow()->editor()->toPlainText();
    EXPECT_TRUE(source.startsWith("Z") && source.endsWith("algo")) << "the rest stays";
    EXPECT_EQ(longestCluster(source), bound);
    EXPECT_EQ(longestCluster(card->statusLabel()->text()), bound);

    // The scheme into the main window's input, then a paste into it.
    container->urlScheme().handleURL("quillora://translate?text=" + percentEncode(zalgo));
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }, 3s));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !view->input().empty(); }));
    EXPECT_EQ(longestCluster(QString::fromStdString(view->input())), bound);
    EXPECT_EQ(view->input().substr(view->input().size() - 4), "algo");
    QGuiApplication::clipboard()->setText(QString::fromStdString(" " + zalgo));
    view->editor()->moveCursor(QTextCursor::End);
    view->editor()->paste();
    EXPECT_EQ(longestCluster(view->editor()->toPlainText()), bound);
    // Each "Z" with its marks, the break after it, "algo", and the space between.
    EXPECT_EQ(unicode::graphemes(view->input()).size(), 2 * 6u + 1);
}

TEST_F(SelectionTranslationTest, aSchemeTextFillsTheInputAndIsSentOnlyWhenTheUserTranslates) {
    server.on("POST", chatPath, chatStream({"你好，世界"}));
    container->settings().setTranslationSlots({engineID});
    container->urlScheme().handleURL("quillora://translate?text=Hello%20world");
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }, 3s));
    EXPECT_FALSE(container->resultPanel().isOpen());
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return view->input() == "Hello world"; })) << view->input();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->translationSlots().empty()) << "translated before the user asked";
    EXPECT_FALSE(server.waitForRequests(1, 300ms));

    view->translate(); // what Return in the input does
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    EXPECT_EQ(
        nlohmann::json::parse(server.lastRequest().body)["messages"].back().value("content", ""),
        "Hello world");
}

// A result's engine menu is the list of engines its result was made with: a service switched
// on in the settings while a result card and the main window are open is offered by the results
// made after that (the next card, the add row and the slot it adds), not by those already open.
TEST_F(SelectionTranslationTest, engineMenusKeepTheirListAndLaterResultsOfferTheServicesEnabled) {
    server.on("POST", chatPath, chatStream({"你好"}));
    test::X11TestClient other;
    const QPoint at = visibleArea().topLeft() + QPoint(160, 120);
    TranslationResultView* card = translateSelection(other, "Hello", at);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitDone(card));
    auto* badge = card->findChild<QToolButton*>(QStringLiteral("engineBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(lists(menuOpenedBy(badge), "DeepL"));

    container->engineManager().setEnabled("cloud.deepl", true); // the service's switch
    EXPECT_FALSE(lists(menuOpenedBy(badge), "DeepL")) << "an open card's menu changed";
    container->resultPanel().close();
    card = translateSelection(other, "Hello again", at);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitDone(card));
    badge = card->findChild<QToolButton*>(QStringLiteral("engineBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(lists(menuOpenedBy(badge), "DeepL")) << "the next card offers it";
    container->resultPanel().close();

    // Every engine the main window offers is in use: the add row says more must be enabled.
    container->engineManager().setEnabled("cloud.deepl", false);
    container->settings().setTranslationSlots(
        {EngineIDs::localFast, EngineIDs::cambridgeDictionary, engineID});
    container->mainWindow().show("Hello");
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }, 3s));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return view->addSlotButton() != nullptr; }, 5s));
    EXPECT_EQ(view->addSlotButton()->text(), QStringLiteral("添加翻译（需启用更多引擎）"));
    auto* cloudCard = qobject_cast<app::SlotResultSection*>(view->slotCards().back());
    ASSERT_NE(cloudCard, nullptr);
    EXPECT_FALSE(lists(menuOpenedBy(cloudCard->sourceBadge()), "DeepL"));

    container->engineManager().setEnabled("cloud.deepl", true);
    EXPECT_FALSE(lists(menuOpenedBy(cloudCard->sourceBadge()), "DeepL"))
        << "an open slot's menu changed";
    EXPECT_EQ(menuOpenedBy(view->addSlotButton()),
              (std::vector<std::string>{"DeepL", "启用更多引擎…（设置 → 服务，配置云端）"}))
        << "the add row offers what is enabled now";
    view->addSlot("cloud.deepl");
    ASSERT_EQ(view->slotCards().size(), 4u);
    auto* added = qobject_cast<app::SlotResultSection*>(view->slotCards().back());
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(lists(menuOpenedBy(added->sourceBadge()), "DeepL")) << "a slot made later";
    capture(container->mainWindow().window().panel(), "main-window-add-row-after-enabling.png");
}

// The card's compare button opens the compare window and leaves the panel as it is: open,
// unpinned, where it stood. A click into the compare window, another window of this
// application, does not close it either.
TEST_F(SelectionTranslationTest, theCompareWindowOpensFromTheCardAndLeavesThePanelAsItIs) {
    server.on("POST", chatPath, chatStream({"保持饥饿"}));
    test::X11TestClient other;
    TranslationResultView* card =
        translateSelection(other, "Stay hungry", visibleArea().topLeft() + QPoint(160, 120));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitDone(card));
    const QRect panelBefore = frame();
    QToolButton* compare = card->footer()->compareButton();
    ASSERT_NE(compare, nullptr);
    const QPoint centre = compare->mapToGlobal(compare->rect().center());
    pointer.click(centre.x(), centre.y());
    QWidget* compareWindow = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == QStringLiteral("翎澜 · 多引擎对照"))
                    compareWindow = w;
            return compareWindow != nullptr;
        },
        5s));
    pumpUntil([] { return false; }, 300ms);
    ASSERT_TRUE(container->resultPanel().isOpen()) << "opening the compare window closed it";
    EXPECT_FALSE(container->resultPanel().pinned());
    EXPECT_EQ(frame(), panelBefore);

    // Into the compare window, away from the panel.
    const QRect compareFrame = compareWindow->frameGeometry();
    const QPoint inCompare = compareFrame.bottomRight() - QPoint(40, 40);
    ASSERT_FALSE(frame().contains(inCompare));
    pointer.click(inCompare.x(), inCompare.y());
    pumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(container->resultPanel().isOpen()) << "a click into the compare window closed it";
    capture(compareWindow, "compare-window-opened-from-the-panel.png");
    compareWindow->close();
}
