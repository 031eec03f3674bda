/*
 * Runs AI actions through the whole program: keys typed by a separate X client and clicks on
 * widgets open the palette and pick an action, its rendered prompt goes over HTTP to a loopback
 * chat server, and the streamed answer is checked in the main window or in a floating result card.
 * The fixture points both enabled cloud services at local servers before a test starts. The chat
 * handler keeps the prompts it receives and answers with the tail of each, which ties the text on
 * screen to the request that was sent. A test waits for the server or the view model before it
 * reads a prompt, as the two sides run on different threads.
 */
#include "app/App/AppContainer.hpp"

#include "app/App/MainWindowPresenter.hpp"
#include "app/App/SelectionTranslation.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/UI/Actions/AIActionEditorView.hpp"
#include "app/UI/Actions/AIActionPanelView.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "core/Actions/AIActionCatalog.hpp"
#include "core/Actions/AIActionPrompt.hpp"
#include "core/Actions/AIActionStore.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Paths.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <X11/keysym.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using namespace quillora;
using namespace std::chrono_literals;
using app::AIActionPanelView;
using app::AppContainer;
using test::pumpUntil;

namespace {

// One streamed chunk as the chat service sends it: delta("hi") gives
// {"choices":[{"delta":{"content":"hi"}}]}. The brace depth matters, since the JSON library
// decides between an array and an object by the shape of the nested lists.
std::string delta(const std::string& content) {
    return nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump();
}

// The whole program's AI actions against a chat service on a loopback server: the
// container's palette, store, engine choice and hosts, with real keys through the X server.
class AIActionFlowTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base SetUp() returns only from that function, so it is asked for here
        // before anything that needs the display is built.
        if (IsSkipped()) return;
        // The stores keep their files in this folder, so it is emptied before the container opens
        // them.
        std::filesystem::remove_all(Paths::applicationSupportDir());
        AppSettings settings(defaults);
        // With the question on, a request would wait for a dialog that nobody answers here.
        settings.setConfirmBeforeCloud(false);
        // The expected prompts below are rendered with "en" and "es", so both languages are fixed
        // rather than left to the defaults.
        settings.setSourceLanguage("en");
        settings.setTargetLanguage("es");
        AppContainer::Dependencies d;
        d.defaults = &defaults;
        d.secrets = std::make_shared<InMemorySecretStore>();
        container = std::make_unique<AppContainer>(d);
        AppContainer::setShared(container.get());
        auto& engines = container->engineManager();
        engines.setAPIKey(std::string("sk-test"), "cloud.openai");
        engines.setBaseURLOverride(chat.url("/v1"), "cloud.openai");
        engines.setEnabled("cloud.openai", true);
        // A machine-translation service enabled before it in the catalogue.
        engines.setAPIKey(std::string("k:fx"), "cloud.deepl");
        // With a local address of its own, a request sent to the wrong service shows up in
        // translation.requestCount().
        engines.setBaseURLOverride(translation.baseURL(), "cloud.deepl");
        engines.setEnabled("cloud.deepl", true);
        // Runs on the server's thread. The user's message is messages[1], and the answer is a
        // fixed start plus the prompt's last five bytes: a prompt ending in "see you!" is answered
        // with "答： you!". A prompt needs at least five bytes, and the cut has to fall between
        // characters, since dump() throws on broken UTF-8.
        chat.on("POST", "/v1/chat/completions", [this](const test::RecordedRequest& request) {
            const auto body = nlohmann::json::parse(request.body);
            const std::string prompt = body["messages"][1]["content"];
            // Stored before the reply is made, so a view model that has reached done finds its
            // prompt here.
            prompts.push_back(prompt);
            return test::Reply::sse(
                {delta("答："), delta(prompt.substr(prompt.size() - 5)), "[DONE]"});
        });
    }
    void TearDown() override {
        // Null when SetUp() skipped the test.
        if (container) {
            container->resultPanel().close();
            container->mainWindow().close();
        }
        // Workers may still use the container, so they are given up to ten seconds to end; what
        // they queued for this thread is then delivered while the container still exists.
        BackgroundThreads::waitForAll(10s);
        QCoreApplication::processEvents();
        // The shared pointer does not own the container, so it is cleared first and nothing can
        // reach a destroyed one through it.
        AppContainer::setShared(nullptr);
        container.reset();
        QCoreApplication::processEvents();
    }

    // The palette popup that is open now, if any.
    static AIActionPanelView* openPalette() {
        // Hidden palettes are passed over, so a null result means closed or not shown yet; the
        // tests poll this for both.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<AIActionPanelView*>(w); p && p->isVisible()) return p;
        return nullptr;
    }
    static std::string rowName(QAbstractButton* row) {
        // Needs a row that has a label with this object name.
        return row->findChild<QLabel*>("rowName")->text().toStdString();
    }
    static void capture(QWidget& widget, const QString& name) {
        // A fatal assertion in a helper leaves only the helper: the test is marked failed but goes
        // on.
        ASSERT_TRUE(test::saveCapture(widget, name)) << name.toStdString();
    }

    // Declared before the settings, whose file path is made from it.
    test::TempDir dir{"action-flow"};
    UserDefaults defaults{dir / "defaults.json"};
    test::LoopbackServer chat;
    test::LoopbackServer translation;
    std::vector<std::string> prompts; // the chat server's thread writes, the test reads after
    // Last, so that it is destroyed before the servers and settings it uses, even if TearDown()
    // did not reset it.
    std::unique_ptr<AppContainer> container;
};

} // namespace

// Opens the palette three times: to run a built-in action, to write and run a custom one, and to
// delete that one.
TEST_F(AIActionFlowTest, ctrlKOpensThePaletteAndABuiltInOrCustomActionStreamsIntoTheWindow) {
    container->mainWindow().show();
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    // Holds a placeholder of its own, to show that rendering fills in the template and leaves the
    // user's text alone.
    const std::string text = "thx for the {{target_lang}} notes, see you";
    view->setInput(text);
    view->window()->activateWindow();
    // X delivers typed keys to the focused window, so without focus the shortcut could not arrive
    // and the test says nothing about the program.
    if (!pumpUntil([&] { return view->isActiveWindow(); }))
        GTEST_SKIP() << "the X server gave the window no focus";
    test::X11TestClient keyboard;

    // Ctrl+K, then typing filters the palette; a click runs the action.
    keyboard.typeKeys({XK_Control_L, XK_k});
    ASSERT_TRUE(pumpUntil([&] { return openPalette() != nullptr; })) << "no palette on Ctrl+K";
    AIActionPanelView* palette = openPalette();
    EXPECT_TRUE(palette->searchField()->hasFocus());
    test::typeText(palette->searchField(), QStringLiteral("润色"));
    ASSERT_EQ(palette->visibleRows().size(), 2u);
    EXPECT_EQ(rowName(palette->visibleRows()[0]), "润色 · 书面");
    capture(*palette, QStringLiteral("action-palette-main-window.png"));
    palette->visibleRows()[0]->click();
    EXPECT_TRUE(pumpUntil([&] { return openPalette() == nullptr; })) << "the popup closes first";

    ASSERT_EQ(view->translationSlots().size(), 1u);
    const auto& slot = view->translationSlots().front();
    EXPECT_EQ(slot.engineID, "ai.action");
    ASSERT_TRUE(slot.viewModel);
    // Belongs to the slot, so it is used only until the next action runs; the custom action's view
    // model is fetched anew.
    app::TranslationViewModel* vm = slot.viewModel.get();
    ASSERT_TRUE(pumpUntil(
        [&] { return vm->status().kind == app::TranslationViewModel::Status::Kind::done; }, 10s))
        << vm->status().message;
    const AIAction polish = *AIActionCatalog::action("builtin.polish.formal");
    // Rendered here from the catalogue's template, to compare with what actually went over the
    // wire.
    const std::string prompt = AIActionPrompt::render(polish.promptTemplate, text, "en", "es");
    ASSERT_EQ(chat.requestCount(), 1u);
    EXPECT_EQ(prompts.front(), prompt);
    // The first and last match being the same place means one occurrence, or none at all; the next
    // check rules out none.
    EXPECT_EQ(prompt.find(text), prompt.rfind(text)) << "the text is in the prompt once";
    EXPECT_NE(prompt.find("{{target_lang}} notes"), std::string::npos)
        << "the user's own placeholder was not filled in";
    EXPECT_EQ(chat.lastRequest().body.find("\"stream\":true") != std::string::npos, true);
    EXPECT_EQ(vm->targetText(), "答：" + prompt.substr(prompt.size() - 5));
    EXPECT_EQ(vm->engineLabel(), "润色 · 书面 · OpenAI");
    EXPECT_EQ(translation.requestCount(), 0u);
    capture(*view->window(), QStringLiteral("action-result-main-window.png"));

    // A custom action written in the editor is stored, listed last, runs and is deleted.
    keyboard.typeKeys({XK_Control_L, XK_k});
    ASSERT_TRUE(pumpUntil([&] { return openPalette() != nullptr; }));
    // The earlier popup has closed, so its pointer is not used again.
    palette = openPalette();
    palette->createButton()->click();
    ASSERT_TRUE(palette->isEditorOpen());
    test::typeText(palette->editor()->nameField(), QStringLiteral("Shout"));
    palette->editor()->templateEditor()->setPlainText(QStringLiteral("SHOUT {{text}}!"));
    capture(*palette, QStringLiteral("action-editor-main-window.png"));
    palette->editor()->primaryButton()->click();
    ASSERT_EQ(container->aiActionStore().customActions().size(), 1u);
    // A copy, because its id is still needed after the store has dropped the action.
    const AIAction shout = container->aiActionStore().customActions().front();
    EXPECT_EQ(shout.name, "Shout");
    ASSERT_FALSE(palette->visibleRows().empty());
    EXPECT_EQ(rowName(palette->visibleRows().back()), "Shout");
    palette->visibleRows().back()->click();
    ASSERT_TRUE(pumpUntil([&] { return chat.requestCount() == 2; }, 10s));
    EXPECT_EQ(prompts.back(), "SHOUT " + text + "!");
    app::TranslationViewModel* custom = view->translationSlots().front().viewModel.get();
    ASSERT_TRUE(pumpUntil(
        [&] { return custom->status().kind == app::TranslationViewModel::Status::Kind::done; },
        10s));
    EXPECT_EQ(custom->engineLabel(), "Shout · OpenAI");

    keyboard.typeKeys({XK_Control_L, XK_k});
    ASSERT_TRUE(pumpUntil([&] { return openPalette() != nullptr; }));
    palette = openPalette();
    ASSERT_NE(palette->rowFor(shout.id), nullptr);
    // The caller owns the menu. It is never shown; its entry is triggered directly, by position,
    // so the order of the entries matters here.
    std::unique_ptr<QMenu> menu(palette->buildContextMenu(shout));
    ASSERT_TRUE(menu);
    menu->actions().at(1)->trigger(); // 删除
    EXPECT_TRUE(container->aiActionStore().customActions().empty());
    EXPECT_EQ(palette->rowFor(shout.id), nullptr);
    // With the custom action gone and nothing typed in the search field, the rows are the built-in
    // actions alone.
    EXPECT_EQ(palette->visibleRows().size(), AIActionCatalog::all().size());
    keyboard.typeKeys({XK_Escape});
    EXPECT_TRUE(pumpUntil([&] { return openPalette() == nullptr; }));
}

TEST_F(AIActionFlowTest, theResultCardsAIButtonRunsTheActionOverItsTextInANewCard) {
    // In this style a translation opens as a card in the floating panel instead of the main
    // window.
    AppSettings(defaults).setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
    const std::string text = "Thanks for all the help today";
    container->selection().showTranslation(text, std::nullopt, false);
    ASSERT_TRUE(pumpUntil([&] { return container->resultPanel().isOpen(); }));
    auto* card = qobject_cast<app::TranslationResultView*>(container->resultPanel().rootView());
    ASSERT_NE(card, nullptr);
    QToolButton* ai = card->footer()->actionsButton();
    ASSERT_NE(ai, nullptr) << "the card offers AI actions";
    // click() does nothing on a disabled button, so the test waits for it first.
    ASSERT_TRUE(pumpUntil([&] { return ai->isEnabled(); }));
    ai->click();
    ASSERT_TRUE(pumpUntil([&] { return openPalette() != nullptr; }));
    AIActionPanelView* palette = openPalette();
    QAbstractButton* summarize = palette->rowFor("builtin.summarize");
    ASSERT_NE(summarize, nullptr);
    summarize->click();
    EXPECT_TRUE(pumpUntil([&] { return openPalette() == nullptr; }));

    // From here the old card is only compared by address, since the panel may have deleted it when
    // it took the new one.
    ASSERT_TRUE(pumpUntil([&] { return container->resultPanel().rootView() != card; }));
    auto* result = qobject_cast<app::TranslationResultView*>(container->resultPanel().rootView());
    ASSERT_NE(result, nullptr);
    app::TranslationViewModel* vm = result->viewModel();
    ASSERT_TRUE(pumpUntil(
        [&] { return vm->status().kind == app::TranslationViewModel::Status::Kind::done; }, 10s))
        << vm->status().message;
    EXPECT_EQ(vm->sourceText(), text);
    EXPECT_EQ(vm->actionName(), "总结要点");
    // The newest prompt, whatever the first card's own translation may have asked before it.
    EXPECT_EQ(prompts.back(),
              AIActionPrompt::render(AIActionCatalog::action("builtin.summarize")->promptTemplate,
                                     text, "en", "es"));
    EXPECT_NE(result->footer()->actionsButton(), nullptr) << "a further action is offered";
    capture(*result, QStringLiteral("action-result-card.png"));
}
