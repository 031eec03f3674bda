/*
 * Drives the compare window through an assembled AppContainer, with loopback servers in place of
 * the online engines. The fixture enables three cloud engines, points them and the dictionary at
 * those servers, and makes the container the shared one. A test opens the window from the result
 * card or directly, pumps the event loop until the cards finish, then reads their states. Request
 * totals at the servers tell whether an engine was asked once or again.
 */
#include "app/App/AppContainer.hpp"

#include "app/App/CompareUseCase.hpp"
#include "app/App/SelectionTranslation.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/UI/Compare/CompareCard.hpp"
#include "app/UI/Compare/CompareView.hpp"
#include "app/UI/Compare/CompareWindowController.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Paths.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <filesystem>

using namespace quillora;
using namespace std::chrono_literals;
using app::AppContainer;
using app::CompareCard;
using app::CompareCell;
using test::pumpUntil;

namespace {

// One streamed chunk. The extra brace pair makes choices an array: delta("Hi") gives
// {"choices":[{"delta":{"content":"Hi"}}]}.
std::string delta(const std::string& content) {
    return nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump();
}
std::string deeplReply(const std::string& text) {
    return nlohmann::json{{"translations", {{{"detected_source_language", "EN"}, {"text", text}}}}}
        .dump();
}

// The compare window of the whole program: a chat service and a translation service that
// answer, a chat endpoint that fails and the online dictionary's site, each on its own
// loopback server speaking its wire protocol; the real on-device translator.
class CompareFlowTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be tested here.
        // The container then stays null, which TearDown allows for.
        if (IsSkipped()) return;
        // Files left there by an earlier test would otherwise carry over into this one.
        std::filesystem::remove_all(Paths::applicationSupportDir());
        AppSettings settings(defaults);
        settings.setConfirmBeforeCloud(false);
        settings.setSourceLanguage("auto");
        settings.setTargetLanguage("es");
        settings.setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
        AppContainer::Dependencies d = AppContainer::Dependencies::standard();
        d.defaults = &defaults;
        // The keys that enable() sets stay in memory and vanish with the fixture.
        d.secrets = std::make_shared<InMemorySecretStore>();
        d.dictionaryEndpoint = dictionarySite.baseURL();
        container = std::make_unique<AppContainer>(d);
        AppContainer::setShared(container.get());
        enable("cloud.openai", chat.url("/v1"));
        enable("cloud.deepl", translation.baseURL());
        enable("cloud.custom", broken.url("/v1"));
        // Streamed to the result card, whole to the compare card that asks for the whole answer.
        chat.on("POST", "/v1/chat/completions", [](const test::RecordedRequest& request) {
            // With exceptions turned off, a malformed body parses to a discarded value, which is
            // no object and so gets the whole answer.
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            // The two pieces join to "¡Hola, mundo!", the same text as the unstreamed answer.
            if (body.is_object() && body.value("stream", false))
                return test::Reply::sse({delta("¡Hola,"), delta(" mundo!"), "[DONE]"});
            return test::chatAnswer("¡Hola, mundo!");
        });
        translation.on("POST", "/v2/translate", test::Reply::json(200, deeplReply("Hola, mundo.")));
        broken.on("POST", "/v1/chat/completions", test::Reply::text(500, "overloaded"));
    }
    void TearDown() override {
        if (container) {
            if (auto* window = container->compare().window()) window->window()->close();
            container->resultPanel().close();
        }
        // Work still running may post results to the container's objects, so it is waited for, and
        // its events are delivered, while they exist. The shared pointer is cleared before the
        // reset so that it never points to a destroyed container.
        BackgroundThreads::waitForAll(10s);
        QCoreApplication::processEvents();
        AppContainer::setShared(nullptr);
        container.reset();
        QCoreApplication::processEvents();
    }

    // Key and address are set before the engine is switched on, so it is never enabled while still
    // pointing at its usual address.
    void enable(const std::string& id, const std::string& url) {
        auto& engines = container->engineManager();
        engines.setAPIKey(std::string("key-") + id, id);
        engines.setBaseURLOverride(url, id);
        engines.setEnabled(id, true);
    }
    // Fetched anew on each call, because opening the window again replaces the view.
    app::CompareView* view() {
        auto* window = container->compare().window();
        return window ? window->view() : nullptr;
    }
    // A missing view counts as unfinished, so a pump loop keeps waiting until the window exists.
    bool allFinished() {
        auto* v = view();
        if (!v) return false;
        for (CompareCard* card : v->cards())
            if (!card->cell().isFinished()) return false;
        return true;
    }
    // Needs an open window and the id of a card in it, as neither pointer is checked.
    CompareCell::State state(const std::string& id) { return view()->card(id)->cell().state(); }
    std::size_t requestsTo(test::LoopbackServer& server, const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
    // Totals run from the start of the test, so a second comparison raises the expected number to
    // 2. The dictionary's requests are counted whatever their path.
    void expectOneRequestEach(std::size_t times) {
        EXPECT_EQ(requestsTo(chat, "/v1/chat/completions"), times);
        EXPECT_EQ(requestsTo(translation, "/v2/translate"), times);
        EXPECT_EQ(requestsTo(broken, "/v1/chat/completions"), times);
        EXPECT_EQ(dictionarySite.requests().size(), times);
    }
    // ASSERT_TRUE needs a function returning void; a failure here ends the capture, not the
    // calling test.
    static void capture(QWidget& widget, const QString& name) {
        ASSERT_TRUE(test::saveCapture(widget, name)) << name.toStdString();
    }

    // Members are built in this order and destroyed in reverse: defaults needs dir for its path,
    // and the container, declared last, goes before the defaults and servers it uses.
    test::TempDir dir{"compare-flow"};
    UserDefaults defaults{dir / "defaults.json"};
    test::LoopbackServer chat;
    test::LoopbackServer translation;
    test::LoopbackServer broken;
    // Knows no page: every word is its 404.
    test::LoopbackServer dictionarySite;
    std::unique_ptr<AppContainer> container;
};

} // namespace

TEST_F(CompareFlowTest, theResultCardsCompareButtonRunsEveryEngineOnceOnItsText) {
    const std::string text = "Hello, world.";
    container->selection().showTranslation(text, std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return container->resultPanel().isOpen(); }));
    auto* card = qobject_cast<app::TranslationResultView*>(container->resultPanel().rootView());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return card->footer()->compareButton()->isEnabled(); }));
    card->footer()->compareButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return view() != nullptr && view()->isVisible(); }));

    std::vector<std::string> ids;
    for (CompareCard* c : view()->cards())
        ids.push_back(c->columnID());
    // The columns do not follow the order of enabling: SetUp enables cloud.openai first, yet
    // cloud.deepl stands before it.
    EXPECT_EQ(ids, (std::vector<std::string>{"local.apple", "dict.cambridge", "cloud.deepl",
                                             "cloud.openai", "cloud.custom"}));
    EXPECT_EQ(view()->card("local.apple")->titleLabel()->text().toStdString(), "本地极速");
    EXPECT_EQ(view()->card("cloud.custom")->titleLabel()->text().toStdString(), "自定义接口");
    EXPECT_EQ(view()->sourceHeading()->text().toStdString(), "原文 · 自动");

    // Every card reaches its final state, a window taller than the first view included.
    container->compare().window()->window()->resize(640, 900);
    ASSERT_TRUE(pumpUntil([&] { return allFinished(); }, 20s));
    ASSERT_EQ(state("local.apple").kind, CompareCell::State::Kind::text)
        << state("local.apple").text;
    // The on-device translator is real, so one expected word is checked instead of its exact
    // wording.
    EXPECT_NE(state("local.apple").text.find("mundo"), std::string::npos)
        << state("local.apple").text;
    // The online dictionary was asked and its failure is the card's.
    EXPECT_EQ(view()->card("dict.cambridge")->titleLabel()->text().toStdString(), "剑桥词典");
    EXPECT_EQ(state("dict.cambridge"), CompareCell::State::failed("请求失败（404）"));
    // The two services answer with different punctuation, so a result landing in the wrong card
    // would show.
    EXPECT_EQ(state("cloud.deepl"), CompareCell::State::result("Hola, mundo."));
    EXPECT_EQ(state("cloud.openai"), CompareCell::State::result("¡Hola, mundo!"));
    EXPECT_EQ(state("cloud.custom"), CompareCell::State::failed("请求失败（500）"));
    EXPECT_TRUE(view()->card("cloud.custom")->failureLabel()->isVisibleTo(view()));
    EXPECT_EQ(view()->card("cloud.custom")->failureLabel()->text().toStdString(),
              "请求失败（500）");
    container->compare().window()->window()->resize(640, 480);
    capture(*container->compare().window()->window(), QStringLiteral("compare-window.png"));

    // Scrolling and resizing send nothing again.
    QScrollBar* bar = view()->scroller()->verticalScrollBar();
    bar->setValue(bar->maximum());
    bar->setValue(bar->minimum());
    container->compare().window()->window()->resize(900, 600);
    // The condition never holds, so events run for the full 300 ms and a late request has time to
    // arrive and be counted.
    pumpUntil([] { return false; }, 300ms);
    // These totals also include whatever the result card sent before the window opened.
    expectOneRequestEach(1);
    const auto body = nlohmann::json::parse(chat.lastRequest().body);
    EXPECT_EQ(body["messages"][1]["content"], text);

    // A card's copy button puts its result on the clipboard.
    const auto before = container->systemClipboard().changeCount();
    view()->card("cloud.deepl")->copyButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return container->systemClipboard().changeCount() != before; }));
    EXPECT_EQ(container->systemClipboard().text(platform::SystemClipboard::Mode::clipboard),
              "Hola, mundo.");
}

TEST_F(CompareFlowTest, theOnDeviceCardOfADirectionWithoutDataSaysSoAndShowingAgainRunsAgain) {
    container->settings().setSourceLanguage("en");
    container->settings().setTargetLanguage("ja");
    // Registered again for the same route, this reply has to take the place of the Spanish one
    // from SetUp.
    translation.on("POST", "/v2/translate",
                   test::Reply::json(200, deeplReply("こんにちは、世界。")));
    container->compare().open("Hello, world.");
    ASSERT_TRUE(pumpUntil([&] { return allFinished(); }, 20s));
    // The missing direction fails this card alone; the translation service still delivers its
    // result.
    EXPECT_EQ(state("local.apple"), CompareCell::State::failed("不支持该方向"));
    EXPECT_EQ(state("cloud.deepl"), CompareCell::State::result("こんにちは、世界。"));
    EXPECT_EQ(view()->sourceHeading()->text().toStdString(), "原文 · 英语");
    expectOneRequestEach(1);
    capture(*container->compare().window()->window(),
            QStringLiteral("compare-window-unsupported.png"));

    // The same text again: every card is new and every engine is asked once more.
    app::CompareView* first = view();
    container->compare().open("Hello, world.");
    EXPECT_NE(view(), first);
    ASSERT_TRUE(pumpUntil([&] { return allFinished(); }, 20s));
    expectOneRequestEach(2);
}
