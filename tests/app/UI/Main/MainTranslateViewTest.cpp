/*
 * Drives the main translation window as a user would and checks what it shows, stores and asks of
 * its surroundings. Return makes the view call the fixture's hooks, which build a view model or a
 * dictionary model for a slot; a translation slot's engine is looked up in a map at that moment
 * and talks to a loopback server or is a fake. The view's signals end in plain lists and counters
 * that the tests read. Server replies and fakes must therefore be in place before Return is
 * pressed, and the view must go before the services it points to.
 */
#include "app/UI/Main/MainTranslateView.hpp"

#include "app/App/Appearance.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Main/DictionaryCard.hpp"
#include "app/UI/Main/MainHeaderBar.hpp"
#include "app/UI/Main/MainInputBridge.hpp"
#include "app/UI/Main/SlotResultSection.hpp"
#include "core/Engines/DeepLEngine.hpp"
#include "core/Engines/OpenAICompatibleEngine.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"
#include "tests/app/UI/Main/DictionaryTestSupport.hpp"
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"
#include "tests/core/Engines/CambridgeFixtures.hpp"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QToolButton>

#include <X11/keysym.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace quillora;
using namespace std::chrono_literals;
using app::MainTranslateView;
using app::SlotResultSection;
using app::TranslationSlot;
using test::Mode;
using test::Reply;
using test::waitFor;
using EngineOption = app::TranslationViewModel::EngineOption;

namespace {

// Builds one chunk of a streamed chat reply. The extra pair of braces makes "choices" an array
// holding one object: delta("狗。") gives {"choices":[{"delta":{"content":"狗。"}}]}.
std::string delta(const std::string& content) {
    return nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump();
}
// The detected language is EN whatever was typed, since the tests that use this reply look at the
// text alone.
std::string deeplReply(const std::string& text) {
    return nlohmann::json{{"translations", {{{"detected_source_language", "EN"}, {"text", text}}}}}
        .dump();
}

// The main window's content over real parts: cloud engines against loopback servers that
// speak the services' wire protocols, the real on-device translator for fallbacks, the real
// offline dictionaries, a real history file and the real settings over a temp defaults file.
// The factory below plays the shell's part: it builds each slot's view model and, for the
// first slot, the history hook.
class MainTranslateViewTest : public test::DictionaryCardFixture {
protected:
    static void SetUpTestSuite() {
        DictionaryCardFixture::SetUpTestSuite();
        // The result is dropped here; SetUp() asks for the shared translator again and keeps it
        // for the test.
        test::sharedApertium();
    }

    void SetUp() override {
        DictionaryCardFixture::SetUp();
        // Without this check the engines would be built although the test body is not going to
        // run. TearDown() still runs after a skip, with a null view.
        if (IsSkipped()) return;
        translator = test::sharedApertium();
        // This base address includes /v1 and the tests script /v1/chat/completions, while the two
        // engines below take the server's root and are scripted at /v2/translate. The key comes
        // from a callback, so no stored credential is read.
        engines["cloud.openai"] = std::make_shared<OpenAICompatibleEngine>(
            "cloud.openai", "OpenAI", server.url("/v1"), "gpt-4o-mini",
            [] { return std::optional<std::string>("sk-test"); }, NetworkService::session());
        engines["cloud.deepl"] = std::make_shared<DeepLEngine>(
            "cloud.deepl", server.baseURL(), [] { return std::optional<std::string>("k:fx"); },
            NetworkService::session());
        // The same service on a second server that is down: its failure becomes a fallback.
        engines["cloud.deeplx"] = std::make_shared<DeepLEngine>(
            "cloud.deeplx", backup.baseURL(), [] { return std::optional<std::string>("k:fx"); },
            NetworkService::session());
        // The order here is the order of the engine menus, which one test compares entry by entry.
        // That test also drops the last entry to leave nothing to add.
        options = {{"local.fast", "本地极速"},
                   {"dict.cambridge", "剑桥词典"},
                   {"cloud.openai", "OpenAI"},
                   {"cloud.deepl", "DeepL"},
                   {"cloud.deeplx", "DeepL 备用"}};
    }

    void TearDown() override {
        // The view goes first because its view models hold pointers to the cache, clock and
        // metrics below. Threads still running are then waited for, and what they queued for this
        // thread is run before the base class takes its own parts down.
        view.reset();
        EXPECT_TRUE(BackgroundThreads::waitForAll(10s));
        QCoreApplication::processEvents();
        DictionaryCardFixture::TearDown();
    }

    app::TranslationRunServices runServices() {
        // These are pointers to members of the fixture, so a view model built with them must not
        // outlive the test. The values are matched to the struct's fields by position.
        return {&cache, &inflight, &metrics, &context, &prompter, &clock, translator};
    }

    // An id without an entry in the map means the on-device translator. That is how "local.fast"
    // works: no engine is registered for it.
    Mode modeFor(const std::string& engineID) {
        auto found = engines.find(engineID);
        return found == engines.end() ? Mode::systemLocal() : Mode::withEngine(found->second);
    }

    MainTranslateView::ViewModelPtr
    makeSlotViewModel(const std::string& engineID, const std::string& text,
                      const std::string& source, const std::string& target, bool recordsHistory) {
        // Noted before anything is built, so made.back() describes the latest slot the view asked
        // for, including whether it was told to record history.
        made.push_back({engineID, text, recordsHistory});
        Mode mode = modeFor(engineID);
        const bool hasEngine = !mode.isSystemLocal();
        auto vm =
            std::make_unique<app::TranslationViewModel>(text, source, target, mode, runServices());
        // The on-device mode gets no engine id here; modeFor() chose it because the id has no
        // engine.
        if (hasEngine) vm->setCurrentEngineID(engineID);
        // What the shell's reader list holds: no dictionary. The window's own list wins.
        vm->setEngineOptions({{"local.fast", "本地极速"}});
        // The lookup goes through the fixture each time it is called, so an engine replaced in the
        // map after this point is the one found.
        vm->setResolveMode([this](const std::string& id) { return modeFor(id); });
        if (recordsHistory) {
            // The text and languages are captured by value because the parameters are references
            // that may be gone when the run finishes. Only the view model that was asked to record
            // gets this hook, so the other slots leave no history.
            vm->setOnFinished([this, text, source, target](const std::string& translated,
                                                           const std::string&,
                                                           const std::string& label, bool isLocal) {
                // A run that ended without text leaves no record.
                if (translated.empty()) return;
                history.insert(HistoryRecord{0, text, translated, source, target, label, isLocal,
                                             false, std::chrono::system_clock::now()});
            });
        }
        return vm;
    }

    // Every lambda here captures the fixture, so the view that holds the hooks has to be destroyed
    // before the fixture is.
    MainTranslateView::Hooks hooks() {
        MainTranslateView::Hooks h;
        h.makeSlotViewModel = [this](const std::string& id, const std::string& text,
                                     const std::string& source, const std::string& target,
                                     bool records) {
            return makeSlotViewModel(id, text, source, target, records);
        };
        h.makeDictionaryModel = [this](const std::string& term, const std::string& target) {
            return std::make_unique<app::DictionarySlotModel>(term, target, services());
        };
        // Returns a copy of the list as it stands at the call, so a change to options shows the
        // next time the view asks.
        h.slotEngineOptions = [this] { return options; };
        h.captureScreenshotText = [this](std::function<void(const std::string&)> completion) {
            // With no recognised text the completion is never called, so the view sees a capture
            // that brings nothing.
            if (!recognised.empty()) completion(recognised);
        };
        return h;
    }

    // Records what the view asks of the program.
    void listen(MainTranslateView& v) {
        // The connections in this method have no receiver object, so they last until the view is
        // destroyed. They write to members of the fixture, which is one more reason for the view
        // to go first.
        QObject::connect(&v, &MainTranslateView::copyRequested,
                         [this](const std::string& text) { copied.push_back(text); });
        QObject::connect(&v, &MainTranslateView::speakRequested,
                         [this](const std::string& text, const std::string& language) {
                             spoken.emplace_back(text, language);
                         });
        QObject::connect(&v, &MainTranslateView::openSettingsRequested,
                         [this] { ++settingsOpened; });
        QObject::connect(
            &v, &MainTranslateView::panelHeightAdjustRequested,
            [this](double content, double viewport) { heights.emplace_back(content, viewport); });
        QObject::connect(&v, &MainTranslateView::panelHeightResetRequested,
                         [this] { ++heightResets; });
        QObject::connect(&v, &MainTranslateView::pinChanged,
                         [this](bool pinned) { pins.push_back(pinned); });
        QObject::connect(&v, &MainTranslateView::closeRequested, [this] { ++closed; });
    }

    MainTranslateView& open(std::vector<std::string> slotIDs = {}) {
        // The list is stored before the view is built from the settings. An empty argument leaves
        // the stored list alone, for tests that set it themselves or want the default.
        if (!slotIDs.empty()) settings.setTranslationSlots(slotIDs);
        // The new view is built before the assignment destroys an old one, and both would be
        // attached to the same bridge. A test that opens several windows in turn therefore resets
        // the view first.
        view = std::make_unique<MainTranslateView>(settings, &bridge, hooks());
        listen(*view);
        view->resize(460, 720);
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }

    // Types into the editor as the keyboard does, one key event per character.
    void type(const std::string& text) {
        // Goes by UTF-16 unit, so a character outside the basic plane would arrive as two key
        // events. The tests type characters of one unit each. The key code is 0 because the editor
        // takes the character from the event's text.
        for (const QChar ch : QString::fromStdString(text)) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(view->editor(), &press);
        }
    }
    void pressReturn(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, modifiers, QStringLiteral("\r"));
        // The event goes straight to the editor and is handled before sendEvent() returns, so it
        // needs no keyboard focus and a test can look at the new slots on the next line.
        QApplication::sendEvent(view->editor(), &press);
    }

    // Gives null both for a position past the end and for a card of another kind, such as a
    // dictionary card. Callers that expect a translation card can rely on a non-null result.
    SlotResultSection* section(std::size_t position) {
        auto cards = view->slotCards();
        return position < cards.size() ? qobject_cast<SlotResultSection*>(cards[position])
                                       : nullptr;
    }
    // True once no translation is running, whether it succeeded or failed, and also when there are
    // no slots. A dictionary slot has no view model and is passed over, so its look-up has to be
    // awaited separately with settle().
    bool allEnded() {
        for (const auto& slot : view->translationSlots())
            if (slot.viewModel && slot.viewModel->status().kind ==
                                      app::TranslationViewModel::Status::Kind::translating)
                return false;
        return true;
    }
    std::vector<std::string> engineIDs() {
        std::vector<std::string> ids;
        for (const auto& slot : view->translationSlots())
            ids.push_back(slot.engineID);
        return ids;
    }
    // Takes the menu over and deletes it, so the caller must not use it afterwards. It reads the
    // actions without a null check, so a card whose engine menu may be null is tested directly
    // instead.
    static std::vector<std::pair<std::string, bool>> menuEntries(QMenu* menu) {
        std::vector<std::pair<std::string, bool>> entries;
        for (QAction* action : menu->actions())
            entries.emplace_back(action->isSeparator() ? "---" : action->text().toStdString(),
                                 action->isEnabled());
        delete menu;
        return entries;
    }
    static void capture(QWidget& widget, const QString& name) {
        // Several passes, because one layout or paint event can queue another, and the picture
        // should show the final state.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        const QString file = quillora::test::screenshotFile(name);
        // A fatal assertion in a helper returns from the helper alone: the test is marked as
        // failed but goes on after the call.
        ASSERT_TRUE(widget.grab().save(file)) << file.toStdString();
    }

    struct Made {
        std::string engineID;
        std::string text;
        bool recordsHistory;
        // Lets whole lists be compared with EXPECT_EQ, so an extra, missing or reordered slot
        // fails as well as a wrong field.
        bool operator==(const Made&) const = default;
    };

    test::LoopbackServer backup;
    // Comes before the defaults, the settings and the history, which take their paths or their
    // store from it. Members are built in this order and destroyed in the reverse one, so the
    // directory outlives the files in it.
    test::TempDir runDir{"main-view"};
    UserDefaults defaults{runDir.path() / "defaults.json"};
    AppSettings settings{defaults};
    HistoryStore history{(runDir.path() / "history.sqlite").string()};
    // No test here moves this clock, so the metrics that refer to it see time standing still.
    ManualClock clock;
    TranslationCache cache{64};
    TranslationInflight inflight;
    TranslationMetrics metrics{defaults, clock};
    PromptContext context;
    SystemLanguagePackPrompter prompter{defaults};
    std::shared_ptr<SystemTranslator> translator;
    // Read when a slot is built. A test replaces an entry with a fake to avoid the network, and
    // has to do so before the slot is made.
    std::map<std::string, EnginePtr> engines;
    std::vector<EngineOption> options;
    app::MainInputBridge bridge;

    // One entry for each call of makeSlotViewModel(), in call order. Dictionary slots come through
    // a hook of their own and leave no entry.
    std::vector<Made> made;
    std::vector<std::string> copied;
    std::vector<std::pair<std::string, std::string>> spoken;
    std::vector<std::pair<double, double>> heights;
    std::vector<bool> pins;
    // What the next screenshot capture yields; while it is empty the capture never completes.
    std::string recognised;
    int settingsOpened = 0;
    int heightResets = 0;
    int closed = 0;
    // Declared last so that it is destroyed first if it is still there when the fixture goes,
    // since it refers to the settings, the bridge and the services above.
    std::unique_ptr<MainTranslateView> view;
};

TEST_F(MainTranslateViewTest, typedTextRunsEveryStoredSlotWithStreamingFailureAndFallback) {
    server.on("POST", "/v1/chat/completions",
              Reply::sse({delta("我有"), delta("一只"), delta("狗。"), "[DONE]"}));
    // Queued replies are used up in order: the run takes the 403 and the retry takes the 200. The
    // Spanish text can therefore appear only if the retry really sent a second request.
    server.enqueue("POST", "/v2/translate", Reply::json(403, "{}"));
    server.enqueue("POST", "/v2/translate", Reply::json(200, deeplReply("Tengo un perro.")));
    backup.on("POST", "/v2/translate", Reply::text(503, "down"));

    open({"cloud.openai", "cloud.deepl", "cloud.deeplx"});
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_EQ(view->addSlotButton(), nullptr);
    EXPECT_GE(heightResets, 1) << "the empty window takes its standard height";
    // Set on the view after opening, so the stored language is still the old one until Return; the
    // check after the run depends on that difference.
    view->setTarget("es");

    type("I have a dog.");
    EXPECT_TRUE(view->translationSlots().empty()) << "typing alone translates nothing";
    pressReturn();
    ASSERT_EQ(engineIDs(),
              (std::vector<std::string>{"cloud.openai", "cloud.deepl", "cloud.deeplx"}));
    EXPECT_EQ(made, (std::vector<Made>{{"cloud.openai", "I have a dog.", true},
                                       {"cloud.deepl", "I have a dog.", false},
                                       {"cloud.deeplx", "I have a dog.", false}}));
    EXPECT_EQ(settings.targetLanguage(), "es") << "translating stores the languages";

    // The streaming card shows its text growing with the marker, then without it.
    std::vector<std::string> streamed;
    // No events have been processed since Return, so nothing has arrived yet: the card is still in
    // progress, and the connection below is in time for the first fragment.
    auto* first = section(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->showsProgress());
    EXPECT_FALSE(first->copyButton()->isEnabled());
    QObject::connect(first->viewModel(), &app::TranslationViewModel::targetTextChanged, first,
                     [&] { streamed.push_back(first->shownText().toStdString()); });

    ASSERT_TRUE(waitFor([&] { return allEnded(); }, 10s));
    // The end of the run and the last update of the card need not fall in the same pass of the
    // event loop, so the queue is drained before the text is read.
    test::settle();
    ASSERT_FALSE(streamed.empty());
    // The first fragment is shown alone with a space and the marker. The three fragments together
    // make 我有一只狗。, which the finished card shows without the marker.
    EXPECT_EQ(streamed.front(), "我有 ▌");
    EXPECT_EQ(first->shownText().toStdString(), "我有一只狗。");
    EXPECT_TRUE(first->copyButton()->isEnabled());
    first->copyButton()->click();
    EXPECT_EQ(copied, std::vector<std::string>{"我有一只狗。"});

    // A credential problem is a failure with retry; retry runs the same engine again.
    auto* failed = section(1);
    EXPECT_EQ(failed->shownText().toStdString(), "「DeepL」的 API Key 无效或没有权限（403）");
    ASSERT_TRUE(failed->retryButton()->isVisibleTo(failed));
    failed->retryButton()->click();
    // The click is handled synchronously and no reply can have been delivered yet, so the progress
    // state shows at once.
    EXPECT_TRUE(failed->showsProgress());
    ASSERT_TRUE(waitFor([&] { return allEnded(); }, 10s));
    EXPECT_EQ(failed->shownText().toStdString(), "Tengo un perro.");

    // A service failure falls back to the on-device translator with the policy's notice.
    auto* fallback = section(2);
    // The notice names the service as 「DeepL」, although the slot's entry in the option list is
    // titled 「DeepL 备用」. The title checked next is that of the translator which did the work.
    EXPECT_EQ(fallback->shownNotice().toStdString(), "「DeepL」暂不可用，已用本地引擎翻译");
    EXPECT_EQ(fallback->currentTitle(), "本地极速");
    // The wording comes from the real on-device translator, so the test asks only that there is
    // some.
    EXPECT_FALSE(fallback->shownText().isEmpty());

    // Only the first slot writes history, once.
    test::settle();
    // Asks for up to ten, so a record written by another slot, or a second one from the first
    // slot, would raise the count above one.
    const auto records = history.recent(10);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sourceText, "I have a dog.");
    EXPECT_EQ(records[0].targetText, "我有一只狗。");
    // The stored language is the one chosen in the view. The scripted reply is Chinese all the
    // same, as the server does not look at the request's language.
    EXPECT_EQ(records[0].targetLanguage, "es");
    EXPECT_FALSE(records[0].isLocal);

    // The column reported its size to the window once the viewport was known.
    ASSERT_TRUE(waitFor([&] { return !heights.empty(); }));
    EXPECT_GT(heights.back().first, 0);
    EXPECT_GT(heights.back().second, 0);
}

TEST_F(MainTranslateViewTest, returnOnBlankInputAndShiftReturnTranslateNothing) {
    open({"cloud.openai"});
    // Differs from the stored zh-Hans, so that a Return which wrongly stored the languages would
    // be seen.
    view->setTarget("ja");
    type("   ");
    pressReturn();
    EXPECT_TRUE(view->translationSlots().empty());
    EXPECT_EQ(settings.targetLanguage(), "zh-Hans") << "blank input stores nothing";

    // Clears the three blanks, which would otherwise stand in front of the text compared below.
    view->setInput("");
    type("ab");
    pressReturn(Qt::ShiftModifier);
    type("cd");
    EXPECT_EQ(view->input(), "ab\ncd");
    EXPECT_TRUE(view->translationSlots().empty());
    // Neither the blank input nor Shift+Return reached the network. This looks at the server
    // itself, not just at the missing cards.
    EXPECT_TRUE(server.requests().empty());
}

// Adding, removing and switching slots, with the stored list and the menus that guard them.
// The engines answer at once (fakes), so only the list logic is under test here.
TEST_F(MainTranslateViewTest, slotsAreAddedRemovedSwitchedAndRemembered) {
    for (const char* id : {"cloud.openai", "cloud.deepl", "cloud.deeplx"})
        engines[id] = test::FakeEngine::answering(id, id, std::string("译文 ") + id);
    settings.setTranslationSlots({"cloud.openai", "cloud.deepl"});
    // Read back from the settings and not written out again, so the later comparison is with what
    // they really return.
    const std::vector<std::string> storedBefore = settings.translationSlots();
    open();
    type("hello world");
    pressReturn();
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(settings.translationSlots(), storedBefore) << "translating stores no slot list";

    // The first card's menu: its own engine checked and enabled, the other card's disabled,
    // removal after a divider.
    EXPECT_EQ(menuEntries(section(0)->buildEngineMenu()),
              (std::vector<std::pair<std::string, bool>>{{"本地极速", true},
                                                         {"剑桥词典", true},
                                                         {"OpenAI", true},
                                                         {"DeepL", false},
                                                         {"DeepL 备用", true},
                                                         {"---", true},
                                                         {"移除此翻译", true}}));

    // Adding takes the first card's text, not what the editor holds now.
    view->setInput("edited later");
    // The new slot lands at position 2 and so records no history. Unlike translating, this changes
    // the stored list.
    view->addSlot("cloud.deeplx");
    EXPECT_EQ(engineIDs(),
              (std::vector<std::string>{"cloud.openai", "cloud.deepl", "cloud.deeplx"}));
    EXPECT_EQ(made.back(), (Made{"cloud.deeplx", "hello world", false}));
    EXPECT_EQ(settings.translationSlots(), engineIDs());

    // Switching position 0 records history, position 1 does not; the new card is new.
    QPointer<QWidget> oldFirst = view->slotCards()[0];
    QPointer<QWidget> keptSecond = view->slotCards()[1];
    view->switchEngine(0, "local.fast");
    EXPECT_EQ(made.back(), (Made{"local.fast", "hello world", true}));
    EXPECT_TRUE(oldFirst.isNull()) << "a switched slot gets a new card";
    EXPECT_EQ(view->slotCards()[1], keptSecond.data()) << "the other cards stay";
    // OpenAI is free again because position 0 has just left it. The list goes from openai, deepl,
    // deeplx to local.fast, deepl, deeplx and then to local.fast, openai, deeplx.
    view->switchEngine(1, "cloud.openai");
    EXPECT_EQ(made.back(), (Made{"cloud.openai", "hello world", false}));
    EXPECT_EQ(settings.translationSlots(),
              (std::vector<std::string>{"local.fast", "cloud.openai", "cloud.deeplx"}));

    // Switching to the dictionary turns the card into a dictionary card on the same text.
    view->switchEngine(2, "dict.cambridge");
    EXPECT_NE(qobject_cast<app::DictionaryCard*>(view->slotCards()[2]), nullptr);
    EXPECT_EQ(view->translationSlots()[2].dictionary->term(), "hello world");

    // Up to five; the add row goes away at five and comes back after a removal.
    view->addSlot("cloud.deepl");
    view->addSlot("cloud.deeplx");
    EXPECT_EQ(view->translationSlots().size(), 5u);
    EXPECT_EQ(view->addSlotButton(), nullptr);
    // A sixth slot is refused without an error, so the count stays at five.
    view->addSlot("cloud.deepl");
    EXPECT_EQ(view->translationSlots().size(), 5u);
    view->removeSlot(4);
    EXPECT_NE(view->addSlotButton(), nullptr);
    EXPECT_EQ(
        settings.translationSlots(),
        (std::vector<std::string>{"local.fast", "cloud.openai", "dict.cambridge", "cloud.deepl"}));

    // With no engine left the add row says so and offers only the settings.
    options.pop_back();
    QCoreApplication::processEvents();
    view->removeSlot(99);                 // outside the list: nothing
    view->switchEngine(3, "cloud.deepl"); // rebuilds the row with the shorter option list
    EXPECT_EQ(view->addSlotButton()->text().toStdString(), "添加翻译（需启用更多引擎）");
    auto entries = menuEntries(view->buildAddMenu());
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                           {"启用更多引擎…（设置 → 服务，配置云端）", true}}));

    // Removal never takes the last card, and a lone card offers no removal.
    for (int i = 0; i < 6; ++i)
        view->removeSlot(0);
    ASSERT_EQ(view->translationSlots().size(), 1u);
    auto* lone = section(0);
    ASSERT_NE(lone, nullptr);
    EXPECT_TRUE(lone->buildContextMenu()->isEmpty());
    for (const auto& [text, enabled] : menuEntries(lone->buildEngineMenu()))
        EXPECT_NE(text, "移除此翻译");
    // Lets the runs finish, so TearDown() does not take the view down in the middle of one.
    EXPECT_TRUE(waitFor([&] { return allEnded(); }));
}

TEST_F(MainTranslateViewTest, anAIActionReplacesTheCardsUntilTheNextTranslation) {
    engines["cloud.openai"] = test::FakeEngine::answering("cloud.openai", "OpenAI", "润色后");
    open({"cloud.openai", "cloud.deepl"});
    // Replaced after the window is open, which still works because the map is read when Return
    // builds the slots.
    engines["cloud.deepl"] = test::FakeEngine::answering("cloud.deepl", "DeepL", "译文");
    type("some text");
    pressReturn();
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));

    // The factory returns a null view model; runAction() then has to answer false before it
    // touches the existing cards.
    EXPECT_FALSE(view->runAction([](const std::string&, const std::string&, const std::string&) {
        return MainTranslateView::ViewModelPtr();
    })) << "no engine for the action leaves the cards";
    EXPECT_EQ(view->translationSlots().size(), 2u);

    // The view passes its text and languages to the factory and takes over the view model that
    // comes back. Its engine is the one from the map, but the action name is what sets it apart
    // from an ordinary run.
    ASSERT_TRUE(view->runAction(
        [this](const std::string& text, const std::string& source, const std::string& target) {
            auto vm = std::make_unique<app::TranslationViewModel>(
                text, source, target, Mode::withEngine(engines["cloud.openai"]), runServices());
            vm->setCurrentEngineID("cloud.openai");
            vm->setActionName(std::string("润色"));
            return vm;
        }));
    // The slot goes by an id of its own, while the view model inside it keeps "cloud.openai" as
    // its engine.
    ASSERT_EQ(engineIDs(), std::vector<std::string>{"ai.action"});
    EXPECT_EQ(view->addSlotButton(), nullptr);
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(section(0)->shownText().toStdString(), "润色后");
    EXPECT_EQ(section(0)->buildEngineMenu(), nullptr) << "an action's badge is no menu";
    // The arrow on the badge is the sign that a menu opens there, so it has to go when there is
    // none.
    EXPECT_FALSE(section(0)->sourceBadge()->text().endsWith(QStringLiteral("▾")));
    // The action's slot is temporary and must not be stored. The Return below rebuilds the cards
    // from this unchanged list.
    EXPECT_EQ(settings.translationSlots(),
              (std::vector<std::string>{"cloud.openai", "cloud.deepl"}));

    pressReturn();
    EXPECT_EQ(engineIDs(), (std::vector<std::string>{"cloud.openai", "cloud.deepl"}));
    EXPECT_TRUE(waitFor([&] { return allEnded(); }));
}

TEST_F(MainTranslateViewTest, languageMenusSwapAndStoreOnlyWhenTranslating) {
    engines["cloud.openai"] = test::FakeEngine::answering("cloud.openai", "OpenAI", "x");
    open({"cloud.openai"});
    EXPECT_EQ(view->source(), "auto");
    EXPECT_EQ(view->target(), "zh-Hans");
    EXPECT_FALSE(view->swapButton()->isEnabled());
    EXPECT_EQ(view->swapButton()->toolTip().toStdString(), "源语言为自动检测时无法互换");

    auto source = menuEntries(view->buildLanguageMenu(true));
    auto target = menuEntries(view->buildLanguageMenu(false));
    // Nine languages plus automatic detection as a source; a target has to be a definite language,
    // which leaves nine.
    ASSERT_EQ(source.size(), 10u);
    EXPECT_EQ(source.front().first, "自动检测");
    ASSERT_EQ(target.size(), 9u);
    for (const auto& [name, enabled] : target)
        EXPECT_NE(name, "自动检测");

    // Choosing from the menus changes the view only.
    QMenu* menu = view->buildLanguageMenu(true);
    // The source menu starts with automatic detection, so its entries sit one place later than in
    // the target menu. Index 3 is English here and Japanese below.
    menu->actions()[3]->trigger(); // 英语
    delete menu;
    menu = view->buildLanguageMenu(false);
    menu->actions()[3]->trigger(); // 日语 (no 自动检测 in this menu)
    delete menu;
    EXPECT_EQ(view->source(), "en");
    EXPECT_EQ(view->target(), "ja");
    EXPECT_EQ(view->targetMenuButton()->text().toStdString(), "日语 ▾");
    // Still the old value although the view now says "en": the settings are written when a
    // translation starts.
    EXPECT_EQ(settings.sourceLanguage(), "auto");

    // Swapping by the keyboard exchanges them without translating.
    view->swapLanguages();
    // From en and ja to ja and en. The swap is possible because the source is no longer automatic,
    // which has no language to hand to the target.
    EXPECT_EQ(view->source(), "ja");
    EXPECT_EQ(view->target(), "en");
    EXPECT_EQ(view->swapButton()->toolTip().toStdString(), "互换语言（Ctrl+Shift+X）");
    EXPECT_TRUE(view->translationSlots().empty());

    type("テスト");
    pressReturn();
    EXPECT_EQ(settings.sourceLanguage(), "ja");
    EXPECT_EQ(settings.targetLanguage(), "en");
    EXPECT_TRUE(waitFor([&] { return allEnded(); }));

    // The speak button of a result follows the target chosen afterwards.
    view->setTarget("fr");
    section(0)->speakButton()->click();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0], (std::pair<std::string, std::string>{"x", "fr"}));

    // An unknown stored code shows as itself.
    EXPECT_EQ(MainTranslateView::name("pt-BR"), "pt-BR");
}

TEST_F(MainTranslateViewTest, pendingTextReplacesInputAndScreenshotTextOffersContinuation) {
    engines["cloud.openai"] = test::FakeEngine::answering("cloud.openai", "OpenAI", "y");
    open({"cloud.openai"});
    type("typed");

    // The second argument tells screenshot text (true) from other text. Handed text is translated
    // at once, without a Return.
    bridge.hand("from a selection", false);
    EXPECT_EQ(view->input(), "from a selection");
    EXPECT_FALSE(bridge.pendingText().has_value()) << "the view clears the bridge";
    ASSERT_EQ(view->translationSlots().size(), 1u);
    EXPECT_EQ(view->translationSlots()[0].viewModel->sourceText(), "from a selection");
    EXPECT_FALSE(view->isOCRSession());
    // isVisibleTo() asks whether the button would show if the view did, so the answer does not
    // depend on the state of the window itself.
    EXPECT_FALSE(view->continueButton()->isVisibleTo(view.get()));

    bridge.hand("abc", true);
    EXPECT_TRUE(view->isOCRSession());
    EXPECT_TRUE(view->continueButton()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->stitchHint()->isVisibleTo(view.get()));
    EXPECT_TRUE(settings.ocrStitchHintShown()) << "marked before it is hidden again";

    // Set before the click because the capture hook completes inside it. The new text is joined to
    // "abc" by a line break, and the joined text is translated afresh as one source.
    recognised = "xyz";
    view->continueButton()->click();
    EXPECT_FALSE(view->stitchHint()->isVisibleTo(view.get()));
    EXPECT_EQ(view->input(), "abc\nxyz");
    EXPECT_EQ(view->translationSlots()[0].viewModel->sourceText(), "abc\nxyz");

    // A later screenshot text shows no hint again; clearing the input ends the session.
    bridge.hand("second", true);
    EXPECT_FALSE(view->isStitchHintVisible());
    view->setInput("");
    EXPECT_FALSE(view->isOCRSession());
    EXPECT_FALSE(view->continueButton()->isVisibleTo(view.get()));
    // Called directly because the button is hidden now. The recognised text is still "xyz" from
    // before, and it becomes the whole input.
    view->continueCapture();
    EXPECT_EQ(view->input(), "xyz") << "an empty input gets no separator";
    EXPECT_TRUE(waitFor([&] { return allEnded(); }));
}

TEST_F(MainTranslateViewTest, aProposedTextTakesTheOldResultsAwayAndWaitsForTheUser) {
    auto engine = test::FakeEngine::answering("cloud.openai", "OpenAI", "第一段的译文");
    engines["cloud.openai"] = engine;
    open({"cloud.openai"});
    type("first paragraph");
    pressReturn();
    ASSERT_EQ(view->slotCards().size(), 1u);
    EXPECT_TRUE(waitFor([&] { return allEnded(); }));
    // A baseline for the counts below: a proposal must leave it at one, and the Return after it
    // must raise it to two.
    ASSERT_EQ(engine->calls(), 1);

    // The proposal of the text the cards already answer keeps them.
    bridge.propose("first paragraph");
    // The same text as the finished card, so clearing here would throw away a result that still
    // fits the input.
    EXPECT_EQ(view->slotCards().size(), 1u);

    // Another program's text replaces the input: the cards of the old one go, and nothing
    // is sent until the user asks.
    bridge.propose("a proposed text");
    EXPECT_EQ(view->input(), "a proposed text");
    EXPECT_TRUE(view->inputIsFromOutside());
    EXPECT_TRUE(view->translationSlots().empty());
    EXPECT_TRUE(view->slotCards().empty());
    // Gives a request that was queued instead of sent directly the chance to run, so the unchanged
    // count means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->calls(), 1);

    pressReturn();
    ASSERT_EQ(view->translationSlots().size(), 1u);
    EXPECT_EQ(view->translationSlots()[0].viewModel->sourceText(), "a proposed text");
    EXPECT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(engine->calls(), 2);
    EXPECT_EQ(settings.translationSlots(), std::vector<std::string>{"cloud.openai"})
        << "the slots themselves stay as chosen";
}

TEST_F(MainTranslateViewTest, headerPinsSwitchesAndCloses) {
    std::vector<std::string> compact;
    // Opened by hand so that the extra connection below exists before the window is shown; open()
    // would show it first.
    view = std::make_unique<MainTranslateView>(settings, &bridge, hooks());
    listen(*view);
    QObject::connect(view.get(), &MainTranslateView::switchToCompactRequested,
                     [&](const std::string& text) { compact.push_back(text); });
    view->show();

    auto* header = view->headerBar();
    EXPECT_EQ(header->pinButton()->toolTip().toStdString(), "钉住窗口，切走不消失");
    header->pinButton()->click();
    EXPECT_TRUE(view->isPinned());
    EXPECT_EQ(header->pinButton()->toolTip().toStdString(), "已钉住（点按取消）");
    header->pinButton()->click();
    // One signal for each click, with the new state as its value. The view's state and the
    // header's tooltip change along with it.
    EXPECT_EQ(pins, (std::vector<bool>{true, false}));

    // The blanks at both ends are dropped when the text is passed on: "  pending words " arrives
    // as "pending words".
    type("  pending words ");
    header->compactButton()->click();
    EXPECT_EQ(compact, std::vector<std::string>{"pending words"});
    header->settingsButton()->click();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(header->closeButton()->toolTip().toStdString(), "关闭（Esc）");
    header->closeButton()->click();
    EXPECT_EQ(closed, 1);
}

// Real key presses through the X server: the window's keys work while it has the focus, and
// Escape does nothing while another window of the program has it.
TEST_F(MainTranslateViewTest, windowKeysActOnlyWhileTheMainWindowHasTheFocus) {
    engines["cloud.openai"] = test::FakeEngine::answering("cloud.openai", "OpenAI", "ok");
    settings.setTranslationSlots({"cloud.openai"});
    int palettes = 0;
    view = std::make_unique<MainTranslateView>(settings, &bridge, hooks());
    listen(*view);
    QObject::connect(view.get(), &MainTranslateView::actionPaletteRequested,
                     [&](QWidget*) { ++palettes; });
    view->show();
    view->activateWindow();
    // Real keys go to whichever window has the focus. Where there is no window manager to give it,
    // nothing below could work, so the test is skipped and not failed.
    if (!test::pumpUntil([&] { return view->isActiveWindow() && view->editor()->hasFocus(); }))
        GTEST_SKIP() << "the X server gave the window no focus";
    // A definite source, because swapping is disabled while it is automatic and the shortcut below
    // would change nothing.
    view->setSource("en");
    view->setTarget("ja");
    test::X11TestClient typist;

    // One call stands for one key combination, so single letters are typed in separate calls while
    // Ctrl, Shift and X go together.
    typist.typeKeys({XK_h});
    typist.typeKeys({XK_i});
    ASSERT_TRUE(test::pumpUntil([&] { return view->input() == "hi"; })) << view->input();
    typist.typeKeys({XK_Control_L, XK_Shift_L, XK_x});
    // Keys travel through the X server and arrive some time after typeKeys() returns, so each
    // effect is waited for before the next step relies on it.
    EXPECT_TRUE(test::pumpUntil([&] { return view->source() == "ja"; }));
    EXPECT_EQ(view->target(), "en");
    typist.typeKeys({XK_Control_L, XK_k});
    EXPECT_TRUE(test::pumpUntil([&] { return palettes == 1; }));
    typist.typeKeys({XK_Shift_L, XK_Return});
    typist.typeKeys({XK_a});
    EXPECT_TRUE(test::pumpUntil([&] { return view->input() == "hi\na"; })) << view->input();
    // Shift+Return gave a line break and started nothing; the plain Return that follows is what
    // creates the slot.
    EXPECT_TRUE(view->translationSlots().empty());
    typist.typeKeys({XK_Return});
    EXPECT_TRUE(test::pumpUntil([&] { return view->translationSlots().size() == 1; }));

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(test::pumpUntil([&] { return other.isActiveWindow(); }));
    typist.typeKeys({XK_Escape});
    // The condition is never true, so this runs the event loop for the full 200 ms. An Escape that
    // was wrongly acted on would have arrived by then and raised the counter.
    test::pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(closed, 0) << "Escape in another window of the program leaves this one";

    // The same key as before, with the focus back: the change in the result comes from the focus
    // alone.
    view->activateWindow();
    ASSERT_TRUE(test::pumpUntil([&] { return view->isActiveWindow(); }));
    typist.typeKeys({XK_Escape});
    EXPECT_TRUE(test::pumpUntil([&] { return closed == 1; }));
    EXPECT_TRUE(waitFor([&] { return allEnded(); }));
}

TEST_F(MainTranslateViewTest, inputBoxGrowsWithTheTextWithinItsBounds) {
    open({"cloud.openai"});
    EXPECT_EQ(view->inputAreaHeight(), MainTranslateView::minInputHeight);
    EXPECT_FALSE(view->speakInputButton()->isEnabled());
    // Blanks separate the two rules: copying needs any text, while the AI actions need text that
    // is not blank.
    type("   ");
    EXPECT_TRUE(view->copyInputButton()->isEnabled()) << "blank text is copied unchanged";
    EXPECT_FALSE(view->actionsButton()->isEnabled()) << "no AI action on blank input";
    std::string tall;
    // Forty lines are meant to need more room than the upper bound, so the height must stop there
    // and not follow the text.
    for (int i = 0; i < 40; ++i)
        tall += "line " + std::to_string(i) + "\n";
    view->setInput(tall);
    // The height follows the laid-out document, so the pending layout events have to run before it
    // is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->inputAreaHeight(), MainTranslateView::maxInputHeight);
}

TEST_F(MainTranslateViewTest, aWordShowsTheDictionaryCardBesideTheTranslation) {
    // The word is part of the path, so this reply is reached only if the view looks up exactly
    // "schedule".
    server.on("GET", "/dictionary/english-chinese-simplified/schedule", page(test::schedulePage));
    server.on("POST", "/v2/translate", Reply::json(200, deeplReply("日程")));
    open({"cloud.deepl", "dict.cambridge"});
    type("schedule");
    pressReturn();
    ASSERT_EQ(view->translationSlots().size(), 2u);
    auto* card = qobject_cast<app::DictionaryCard*>(view->slotCards()[1]);
    ASSERT_NE(card, nullptr);
    // This is the fixture's settle(), which waits for one dictionary model. allEnded() on the next
    // line covers only the translation; test::settle(), used elsewhere, takes no model.
    ASSERT_TRUE(settle(*view->translationSlots()[1].dictionary));
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(card->sourceBadge()->text().toStdString(), "剑桥词典 ▾");
    EXPECT_EQ(view->translationSlots()[1].dictionary->status().kind,
              app::DictionarySlotModel::Status::Kind::entry);
    EXPECT_EQ(section(0)->shownText().toStdString(), "日程");
    capture(*view, QStringLiteral("main-window-dictionary.png"));
}

// Two words are translated, not looked up: the dictionary slot folds away and, opened, says
// that it takes single words.
TEST_F(MainTranslateViewTest, aPhraseLeavesTheDictionarySlotWithItsNotice) {
    server.on("POST", "/v2/translate", Reply::json(200, deeplReply("冰淇淋")));
    open({"cloud.deepl", "dict.cambridge"});
    type("ice cream");
    pressReturn();
    ASSERT_EQ(view->translationSlots().size(), 2u);
    auto* card = qobject_cast<app::DictionaryCard*>(view->slotCards()[1]);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    // Read without waiting for the dictionary model: the phrase is turned down without a look-up.
    // The whole status is compared, so the message counts as well as the kind.
    EXPECT_EQ(view->translationSlots()[1].dictionary->status(),
              app::DictionarySlotModel::Status::unsupported("词典适用于单词或短语"));
    EXPECT_TRUE(card->isCollapsed());
    card->collapseToggle()->click();
    test::settle();
    // Searches the nested labels too, so the test does not depend on where the card puts its
    // message. The visibility check leaves out labels that exist but are folded away.
    const auto shown = card->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QLabel* label) {
        return label->isVisibleTo(card) && label->text() == QStringLiteral("词典适用于单词或短语");
    }));
    EXPECT_EQ(section(0)->shownText().toStdString(), "冰淇淋");
    // Translations are sent with POST, so any GET in the list could come only from the online
    // dictionary.
    for (const auto& request : server.requests())
        EXPECT_NE(request.method, "GET") << "the online dictionary is not asked";
    capture(*view, QStringLiteral("main-window-dictionary-phrase.png"));
}

// The look of the window with Chinese text: a streamed result, a failure, a one-shot result.
TEST_F(MainTranslateViewTest, capturesTheWindowWithChineseTextAndAFailedSlot) {
    server.on("POST", "/v1/chat/completions",
              Reply::sse({delta("The weather is lovely today; "),
                          delta("let's take a walk in the park."), "[DONE]"}));
    // A standing reply, not a queued one, so the card stays failed however often it is asked.
    server.on("POST", "/v2/translate", Reply::json(403, "{}"));
    engines["cloud.deeplx"] = test::FakeEngine::answering("cloud.deeplx", "DeepL 备用",
                                                          "Nice weather today, let's go "
                                                          "for a stroll in the park.");
    open({"cloud.openai", "cloud.deepl", "cloud.deeplx"});
    view->setTarget("en");
    type("今天天气很好，我们去公园散步吧。");
    pressReturn();
    ASSERT_TRUE(waitFor([&] { return allEnded(); }, 10s));
    test::settle();
    // Makes sure the picture really contains the failed card with its retry button before it is
    // taken.
    EXPECT_TRUE(section(1)->retryButton()->isVisibleTo(section(1)));
    view->resize(460, 760);
    capture(*view, QStringLiteral("main-window-chinese.png"));
}

TEST_F(MainTranslateViewTest, everyButtonShowsARealIconAndATooltipWithCardsOfEveryKind) {
    // Holds for the rest of the test and is created before the window, so that the icons are
    // chosen under it from the start.
    test::BundledIconsOnly bundled;
    open({"cloud.openai", "cloud.deepl", "dict.cambridge"});
    EXPECT_EQ(test::buttonProblems(*view), std::vector<std::string>{}) << "the empty window";

    // Scripting the replies after the window is open is early enough, since nothing is sent before
    // Return.
    server.on("GET", "/dictionary/english-chinese-simplified/schedule", page(test::schedulePage));
    server.on("POST", "/v1/chat/completions", Reply::sse({delta("日程"), "[DONE]"}));
    server.on("POST", "/v2/translate", Reply::json(403, "{}"));
    type("schedule");
    pressReturn();
    ASSERT_EQ(view->translationSlots().size(), 3u);
    ASSERT_TRUE(settle(*view->translationSlots()[2].dictionary));
    ASSERT_TRUE(waitFor([&] { return allEnded(); }, 10s));
    test::settle();
    // An assertion and not a mere check, because the audit that follows is meant to include the
    // retry button of a failed card.
    ASSERT_TRUE(section(1)->retryButton()->isVisibleTo(section(1)));
    EXPECT_EQ(test::buttonProblems(*view), std::vector<std::string>{}) << "with the cards";
    // The bundled icon is what shows on a bare X server, drawn in the palette's colours.
    EXPECT_TRUE(app::icons::isBundled(view->headerBar()->modelMarketButton()->icon()));
    EXPECT_TRUE(app::icons::isBundled(section(0)->speakButton()->icon()));

    // The pin is a toggle; its checked state says it is pinned.
    QToolButton* pin = view->headerBar()->pinButton();
    EXPECT_FALSE(pin->isChecked());
    pin->click();
    EXPECT_TRUE(pin->isChecked());
    EXPECT_EQ(test::buttonProblems(*view), std::vector<std::string>{}) << "pinned";
}

TEST_F(MainTranslateViewTest, theLanguageAndEngineMenusAreExclusiveRadioChoices) {
    engines["cloud.openai"] = test::FakeEngine::answering("cloud.openai", "OpenAI", "x");
    open({"cloud.openai"});
    view->setTarget("ja");
    // Built without a parent, so the test owns it and the smart pointer deletes it.
    std::unique_ptr<QMenu> menu(view->buildLanguageMenu(false));
    int checked = 0;
    for (QAction* action : menu->actions()) {
        ASSERT_TRUE(action->isCheckable()) << action->text().toStdString();
        ASSERT_NE(action->actionGroup(), nullptr);
        EXPECT_TRUE(action->actionGroup()->isExclusive());
        EXPECT_TRUE(action->icon().isNull()) << "the radio mark, not an icon, shows the choice";
        if (action->isChecked()) {
            ++checked;
            EXPECT_EQ(action->text().toStdString(), "日语");
        }
    }
    // Counted apart from the loop, whose checks would also pass if no entry were marked.
    EXPECT_EQ(checked, 1);

    type("テスト");
    pressReturn();
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    std::unique_ptr<QMenu> engineMenu(section(0)->buildEngineMenu(nullptr));
    ASSERT_NE(engineMenu, nullptr);
    checked = 0;
    for (QAction* action : engineMenu->actions()) {
        // The engine menu also holds a divider and may hold commands such as removal. Those carry
        // no mark and belong to no group, so they are left out of the count.
        if (action->isSeparator() || !action->isCheckable()) continue;
        EXPECT_TRUE(action->actionGroup() && action->actionGroup()->isExclusive());
        checked += action->isChecked() ? 1 : 0;
    }
    // One mark among the engines, the counterpart of the single marked language above.
    EXPECT_EQ(checked, 1);
}

TEST_F(MainTranslateViewTest, theEmptyStateNamesTheSelectionKeyAsConfigured) {
    open();
    EXPECT_EQ(view->emptyStateHint()->text().toStdString(),
              "按回车翻译（Shift+回车换行）；也可在任意 App 选中文字按 Ctrl+Alt+D 划词翻译。");
    // A changed key shows the next time the window opens.
    settings.setHotkey(
        KeyCombo{1 /* S */, ModifierFlags{ModifierFlags::command, ModifierFlags::shift}},
        HotkeyAction::translateSelection);
    // The hint is brought up to date when the window is shown, so hiding and showing it stands for
    // the next opening. The command modifier appears as Ctrl in the text.
    view->hide();
    view->show();
    EXPECT_EQ(view->emptyStateHint()->text().toStdString(),
              "按回车翻译（Shift+回车换行）；也可在任意 App 选中文字按 Ctrl+Shift+S 划词翻译。");
    // With no value the key is removed, and the hint has to change its wording instead of naming
    // an empty key.
    settings.setHotkey(std::nullopt, HotkeyAction::translateSelection);
    view->hide();
    view->show();
    EXPECT_EQ(view->emptyStateHint()->text().toStdString(),
              "按回车翻译（Shift+回车换行）；划词翻译的快捷键未设置，可在设置的快捷键页指定。");
}

TEST_F(MainTranslateViewTest, secondaryAndErrorTextsReachTheContrastInEveryPalette) {
    server.on("GET", "/dictionary/english-chinese-simplified/schedule", page(test::schedulePage));
    server.on("POST", "/v1/chat/completions", Reply::sse({delta("日程"), "[DONE]"}));
    server.on("POST", "/v2/translate", Reply::json(403, "{}"));
    struct Case {
        const char* palette;
        AppSettings::Appearance appearance;
    };
    for (const Case& c : {Case{"light", AppSettings::Appearance::light},
                          Case{"dark", AppSettings::Appearance::dark},
                          Case{"system", AppSettings::Appearance::system}}) {
        SCOPED_TRACE(c.palette);
        // Applied before the window is opened, so the widgets are built in this palette. Changing
        // the palette under an open window is tested separately.
        app::Appearance::apply(c.appearance);
        open({"cloud.openai", "cloud.deepl", "dict.cambridge"});
        // The audits report how many texts they examined. Without a lower bound on that number, an
        // audit that found nothing to look at would pass with an empty list of problems.
        int checked = 0;
        EXPECT_EQ(test::contrastProblems(*view, app::tone::minimumContrast, &checked),
                  std::vector<std::string>{});
        EXPECT_GE(checked, 1) << "the empty state's hint";
        EXPECT_EQ(test::lines(test::textContrastProblems(*view, app::tone::minimumContrast)), "");
        EXPECT_GE(test::shownContrast(*view->emptyStateHint()), app::tone::minimumContrast);

        type("schedule");
        pressReturn();
        ASSERT_TRUE(settle(*view->translationSlots()[2].dictionary));
        ASSERT_TRUE(waitFor([&] { return allEnded(); }, 10s));
        test::settle();
        EXPECT_EQ(test::contrastProblems(*view, app::tone::minimumContrast, &checked),
                  std::vector<std::string>{});
        // Badges, the error, the dictionary's headings and the add row at least.
        EXPECT_GE(checked, 6);
        EXPECT_EQ(test::lines(test::textContrastProblems(*view, app::tone::minimumContrast)), "");
        // Destroys this window before the next round opens one, so two of them never share the
        // bridge.
        view.reset();
    }
    // The appearance belongs to the whole application, so it is put back for the tests that
    // follow.
    app::Appearance::apply(AppSettings::Appearance::system);
}

TEST_F(MainTranslateViewTest, everyTextStaysReadableWhenTheThemeSwitchesUnderTheOpenWindow) {
    // As a user switches the appearance in the settings with the window open: the typed
    // text, the engine labels and the add row must follow the new palette.
    test::BundledIconsOnly bundled;
    server.on("GET", "/dictionary/english-chinese-simplified/schedule", page(test::schedulePage));
    server.on("POST", "/v1/chat/completions", Reply::sse({delta("日程"), "[DONE]"}));
    server.on("POST", "/v2/translate", Reply::json(403, "{}"));
    app::Appearance::apply(AppSettings::Appearance::light);
    open({"cloud.openai", "cloud.deepl", "dict.cambridge"});
    type("schedule");
    pressReturn();
    ASSERT_TRUE(settle(*view->translationSlots()[2].dictionary));
    ASSERT_TRUE(waitFor([&] { return allEnded(); }, 10s));
    test::settle();
    // Dark comes first because the window was opened in light, so both rounds are real changes,
    // and the second shows that the way back works too.
    for (auto [appearance, name] :
         {std::pair{AppSettings::Appearance::dark, "main-window-switched-to-dark.png"},
          std::pair{AppSettings::Appearance::light, "main-window-switched-back-to-light.png"}}) {
        SCOPED_TRACE(name);
        app::Appearance::apply(appearance);
        // A palette change reaches the widgets through events, so they have to run before any
        // colour is measured.
        test::settle();
        int checked = 0;
        EXPECT_EQ(
            test::lines(test::textContrastProblems(*view, app::tone::minimumContrast, &checked)),
            "");
        // The typed text, the labels and results of three cards, the add row at least.
        EXPECT_GE(checked, 10);
        // Compared with the application's palette directly, because a colour fixed on the editor
        // earlier could still pass a contrast check in one of the two themes.
        const QColor typed = view->editor()->palette().color(QPalette::Text);
        EXPECT_EQ(typed, QApplication::palette().color(QPalette::Text)) << "the input text";
        capture(*view, QString::fromLatin1(name));
    }
    app::Appearance::apply(AppSettings::Appearance::system);
}

TEST_F(MainTranslateViewTest, capturesTheWindowWithTheBundledIconsLightAndDark) {
    test::BundledIconsOnly bundled;
    server.on("GET", "/dictionary/english-chinese-simplified/schedule", page(test::schedulePage));
    // Two fragments, so the card ends with the joined text 日程；时间表.
    server.on("POST", "/v1/chat/completions",
              Reply::sse({delta("日程；"), delta("时间表"), "[DONE]"}));
    server.on("POST", "/v2/translate", Reply::json(403, "{}"));
    for (auto [appearance, name] :
         {std::pair{AppSettings::Appearance::light, "main-window-light.png"},
          std::pair{AppSettings::Appearance::dark, "main-window-dark.png"}}) {
        app::Appearance::apply(appearance);
        open({"cloud.openai", "cloud.deepl", "dict.cambridge"});
        type("schedule");
        pressReturn();
        ASSERT_TRUE(settle(*view->translationSlots()[2].dictionary));
        ASSERT_TRUE(waitFor([&] { return allEnded(); }, 10s));
        test::settle();
        // Taller than the 720 that open() gives, to leave more room for the three cards in the
        // picture.
        view->resize(460, 820);
        capture(*view, QString::fromLatin1(name));
        // The next appearance gets a window of its own, built from the start in that palette.
        view.reset();
    }
    app::Appearance::apply(AppSettings::Appearance::system);
}

} // namespace
