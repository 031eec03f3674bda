#include "app/App/AppContainer.hpp"
#include "app/App/CommandDispatch.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/OnboardingFlow.hpp"
#include "app/App/SelectionTranslation.hpp"
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/Platform/DoubleTapModifierMonitor.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/Platform/GlobalHotkeyManager.hpp"
#include "app/Platform/LLM/LocalModelEngines.hpp"
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "app/Platform/SpeechService.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "app/UI/Main/MainInputBridge.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/Models/TranslationModeSwitch.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "platform/speech/SpeechOutput.hpp"
#include "platform/x11/SystemClipboard.hpp"

#include "app/App/CloudConsentGate.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/UI/Components/ScreenNotice.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/ImageTranslation/ImageOverlayWindowController.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"

#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "core/Base/Paths.hpp"
#include "core/Engines/SimulatedTokenGenerator.hpp"
#include "core/LLM/LocalLLMBackend.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/LLM/ModelRepoManifest.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/OldHistory.hpp"
#include "tests/support/TempDir.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>

#include <X11/keysym.h>

#include <filesystem>
#include <fstream>

using namespace quillora;
using app::AppContainer;
using app::ModelDownloadManager;
using quillora::test::pumpUntil;

namespace {

class AppContainerTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        std::filesystem::remove_all(Paths::applicationSupportDir());
    }
    void TearDown() override { PrivacyGuard::shared().setPrivacyMode(false); }

    std::unique_ptr<AppContainer> makeContainer() {
        AppContainer::Dependencies d;
        d.defaults = &defaults;
        d.secrets = secrets;
        d.dictionaryEndpoint = dictionarySite.baseURL();
        auto container = std::make_unique<AppContainer>(d);
        AppContainer::setShared(container.get());
        return container;
    }

    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // The online dictionary's site, which knows no word: no test reaches the real one.
    test::LoopbackServer dictionarySite;
};

} // namespace

TEST_F(AppContainerTest, aStoreThatCannotOpenIsAbsentWithOneFaultLineAndTheOthersWork) {
    // A folder where the vocabulary database should be: SQLite cannot open it.
    std::filesystem::create_directories(
        std::filesystem::path(AppContainer::appSupportFile("vocabulary.sqlite")));
    test::ScopedLogCapture log;
    auto container = makeContainer();

    EXPECT_EQ(container->vocabularyStore(), nullptr);
    ASSERT_NE(container->historyStore(), nullptr);
    ASSERT_NE(container->glossaryStore(), nullptr);
    ASSERT_EQ(container->storageFaults().size(), 1u);
    const std::string& fault = container->storageFaults().front();
    EXPECT_EQ(fault.rfind("生词本（", 0), 0u) << fault;
    EXPECT_EQ(fault.substr(fault.size() - std::string("）").size()), "）") << fault;
    EXPECT_NE(log.sink().allText().find("本地存储初始化失败：生词本"), std::string::npos)
        << log.sink().allText();

    // The stores that opened sit side by side in the data folder.
    EXPECT_TRUE(std::filesystem::exists(Paths::applicationSupportDir() / "history.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(Paths::applicationSupportDir() / "glossary.sqlite"));
}

TEST_F(AppContainerTest, theTranslationModeFollowsPrivacyModeAndTheDefaultEngine) {
    auto container = makeContainer();
    struct Case {
        bool privacy;
        std::string engine;
        TranslationMode mode;
    };
    const std::vector<Case> cases = {
        {false, "cloud.deepl", TranslationMode::pro},
        {false, "cloud.ollama", TranslationMode::pro},
        {false, "local.fast", TranslationMode::fast},
        {false, "local.llm", TranslationMode::fast},
        {false, "no.such.engine", TranslationMode::fast},
        {true, "cloud.deepl", TranslationMode::privacy},
    };
    for (const Case& c : cases) {
        container->settings().setPrivacyMode(c.privacy);
        container->settings().setDefaultEngineID(c.engine);
        EXPECT_EQ(container->modes().currentTranslationMode(), c.mode)
            << c.engine << " privacy=" << c.privacy;
    }
}

TEST_F(AppContainerTest, startUpAppliesPrivacyModeShowsTheTrayIconAndRecordsTheKeyringPass) {
    AppSettings(defaults).setPrivacyMode(true);
    auto container = makeContainer();
    EXPECT_FALSE(defaults.boolValue("keychain.rebindStableSigning.v1"));
    container->bootstrap();

    EXPECT_TRUE(PrivacyGuard::shared().isPrivacyMode());
    ASSERT_NE(container->statusItem(), nullptr);
    EXPECT_EQ(container->statusItem()->currentMode(), TranslationMode::privacy);
    EXPECT_TRUE(defaults.boolValue("keychain.rebindStableSigning.v1"));
    EXPECT_EQ(container->hotkeys().registeredCount(), defaultHotkeyCombos().size());
    EXPECT_FALSE(container->clipboardMonitor().isRunning()); // monitoring is off by default

    // The tray callbacks hold the container weakly: once it is gone they give the fallbacks.
    auto* status = container->statusItem();
    auto mode = status->currentMode;
    auto click = status->leftClickAction;
    container.reset();
    EXPECT_EQ(mode(), TranslationMode::fast);
    EXPECT_EQ(click(), AppSettings::MenuBarClickAction::menu);
}

// A history of 800 MiB left by a build before the bound held the start for nine seconds while
// it was trimmed. The start hands the trim to a thread of its own; the interface's store adds
// and lists meanwhile, and the trim ends with the history within its bound and the file small.
TEST_F(AppContainerTest, startUpTrimsAHistoryFromBeforeTheBoundOffTheInterfaceThread) {
    std::filesystem::create_directories(Paths::applicationSupportDir());
    const std::string path = (Paths::applicationSupportDir() / "history.sqlite").string();
    test::writeOldHistory(path, 96);
    test::CommitWatch watch;
    auto container = makeContainer();
    container->bootstrap();
    HistoryStore* store = container->historyStore();
    ASSERT_NE(store, nullptr);
    HistoryRecord record;
    record.sourceText = "hello";
    record.targetText = "你好";
    record.createdAt = std::chrono::system_clock::now();
    store->insert(record);
    EXPECT_FALSE(store->recent(200).empty());

    const auto trimmed = [&] {
        std::error_code error;
        return store->textBytes() <= HistoryStore::maxTextBytes &&
               std::filesystem::file_size(path, error) < 8u * 1024 * 1024;
    };
    EXPECT_TRUE(pumpUntil(trimmed, std::chrono::seconds(60)));
    const auto commits = watch.commits();
    const auto here = std::this_thread::get_id();
    EXPECT_GE(std::count_if(commits.begin(), commits.end(),
                            [&](std::thread::id id) { return id != here; }),
              5)
        << "the trim's batches committed off the interface thread";
    EXPECT_EQ(store->recent(1).front().sourceText, "hello");
}

TEST_F(AppContainerTest, theProgramsOwnClipboardWritesAreNeverTakenForACopy) {
    // Each wait ends as soon as its event arrives; the long cap only matters on a loaded machine.
    constexpr std::chrono::milliseconds settle = std::chrono::seconds(30);
    auto container = makeContainer();
    container->settings().setClipboardMonitoring(true);
    container->bootstrap();
    ASSERT_TRUE(container->clipboardMonitor().isRunning());

    const auto before = container->systemClipboard().changeCount();
    container->clipboardWriter().write("");
    EXPECT_EQ(container->systemClipboard().changeCount(), before); // empty text touches nothing

    container->clipboardWriter().write("译文");
    ASSERT_TRUE(
        pumpUntil([&] { return container->systemClipboard().changeCount() != before; }, settle));
    container->clipboardMonitor().poll();
    EXPECT_FALSE(container->mainInputBridge().pendingText().has_value());
    EXPECT_FALSE(container->mainWindow().window().isShown());

    // A copy in another application is new and reaches the translation hand-off.
    test::X11TestClient other;
    const auto ours = container->systemClipboard().changeCount();
    other.ownClipboard("copied elsewhere");
    ASSERT_TRUE(
        pumpUntil([&] { return container->systemClipboard().changeCount() != ours; }, settle));
    container->clipboardMonitor().poll();
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }, settle));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return view->input() == "copied elsewhere"; }, settle))
        << view->input();
}

TEST_F(AppContainerTest, everyCloudEngineOfTheContainerAsksTheConsentGateFirst) {
    AppSettings(defaults).setConfirmBeforeCloud(true);
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    auto container = makeContainer();
    container->engineManager().setAPIKey(std::string("deepl-key:fx"), "cloud.deepl");
    // With nobody to answer the dialog, a worker's question waits until it is stopped: the
    // stop refuses, and nothing is sent.
    EnginePtr engine =
        container->engineManager().makeCloudEngine(*CloudEngineCatalog::descriptor("cloud.deepl"));
    std::stop_source stop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            engine->translate({"Hello", "en", "zh-Hans", std::nullopt}, stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const bool asked = pumpUntil([&] { return container->cloudConsent().waitingCount() == 1; });
    stop.request_stop();
    EXPECT_TRUE(pumpUntil([&] { return container->cloudConsent().waitingCount() == 0; }));
    worker.join();
    EXPECT_TRUE(asked) << "the engine did not ask before sending";
    EXPECT_TRUE(failure != nullptr);
    // The dialog that asked is gone with the question.
    EXPECT_TRUE(pumpUntil([] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) return false;
        return true;
    }));
}

namespace {

// A backend that makes a generator for any folder and remembers what it was asked.
class RecordingBackend final : public LocalLLMBackendProvider {
public:
    std::string name() const override { return "test"; }
    std::shared_ptr<const TokenStreamGenerator> makeGenerator(const std::filesystem::path& folder,
                                                              const std::string& modelID) override {
        asked.emplace_back(folder, modelID);
        return std::make_shared<SimulatedTokenGenerator>(
            4, [](const std::string&) { return std::string("好"); });
    }
    std::vector<std::pair<std::filesystem::path, std::string>> asked;
};

// Puts a model's files in place the way a finished download leaves them.
void placeReadyModel(const ModelSpec& model) {
    const auto folder = ModelDownloadManager::shared().modelFolder(model.id);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json") << "{}";
    std::ofstream(folder / "manifest.json") << ModelRepoManifest::localManifestJSON(
        model.repoID.value_or(""), "huggingFace", {{"config.json", 2}});
}

} // namespace

TEST_F(AppContainerTest, theLocalEngineIsMadeOncePerPreferredReadyModel) {
    auto backend = std::make_shared<RecordingBackend>();
    LocalLLMBackendRegistry::shared().registerProvider(backend);
    auto container = makeContainer();
    const auto& catalog = ModelCatalog::all();
    ASSERT_GE(catalog.size(), 3u);
    const ModelSpec& first = catalog[0];
    const ModelSpec& second = catalog[1];
    const ModelSpec& listedOnly = catalog[2];
    EXPECT_EQ(container->localModels().engine(), nullptr); // nothing installed

    placeReadyModel(first);
    placeReadyModel(second);
    container->modelInstall().markInstalled(first.id);
    container->modelInstall().markInstalled(second.id);
    container->modelInstall().markInstalled(listedOnly.id); // listed, but its files are not there

    // A preferred model whose files are not ready gives way to the first ready one.
    container->settings().setPreferredLocalModelID(listedOnly.id);
    ASSERT_TRUE(container->localModels().preferredReadyModel().has_value());
    EXPECT_NE(container->localModels().preferredReadyModel()->id, listedOnly.id);

    container->settings().setPreferredLocalModelID(first.id);
    auto engine = container->localModels().engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(container->localModels().engine(), engine); // the same instance while nothing changed
    EXPECT_EQ(engine->id(), "local.llm");
    EXPECT_EQ(engine->displayName(), "本地大模型 · " + first.name);
    ASSERT_EQ(backend->asked.size(), 1u);
    EXPECT_EQ(backend->asked[0].first, ModelDownloadManager::shared().modelsDirectory() / first.id);

    container->settings().setPreferredLocalModelID(second.id);
    auto other = container->localModels().engine();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, engine);
    EXPECT_EQ(other->displayName(), "本地大模型 · " + second.name);
    EXPECT_EQ(other->translate({"Hello", "en", "zh-Hans", std::nullopt}).text, "好");
}

// The recommended model's download after onboarding runs in the background: when it fails,
// the log says so and nothing comes on screen.
TEST_F(AppContainerTest, aFailedBackgroundDownloadAfterOnboardingIsOnlyLogged) {
    auto container = makeContainer();
    // The download manager refuses at once (the settings' own privacy switch stays off, so the
    // local models do ask for the download).
    PrivacyGuard::shared().setPrivacyMode(true);
    test::ScopedLogCapture log;
    container->onboarding().complete("local.llm.qwen3-4b", true);
    const std::string line =
        "推荐模型后台下载未完成：" + ModelDownloadManager::DownloadError::privacyMode().message();
    ASSERT_TRUE(pumpUntil([&] { return log.sink().allText().find(line) != std::string::npos; }))
        << log.sink().allText();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(app::ScreenNotice::current(), nullptr) << "nothing beside the pointer";
    EXPECT_TRUE(container->settings().hasCompletedOnboarding());
}

TEST_F(AppContainerTest, theSelectionOfAnotherApplicationOpensTheMainWindowWithItsText) {
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    auto container = makeContainer();
    test::X11TestClient other;
    other.ownPrimary("  the selected words\n");
    other.activate();

    container->commands().handle(HotkeyAction::translateSelection);
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); },
                          std::chrono::seconds(5)));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    if (!view)
        view = qobject_cast<app::MainTranslateView*>(
            container->mainWindow().window().panel()->content());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return view->input() == "the selected words"; })) << view->input();
    EXPECT_FALSE(container->mainInputBridge().pendingText().has_value()); // the view took it

    // The main-window key shows it again rather than hiding it.
    container->commands().handle(HotkeyAction::toggleMainWindow);
    container->commands().handle(HotkeyAction::toggleMainWindow);
    EXPECT_TRUE(container->mainWindow().window().isShown());
}

TEST_F(AppContainerTest, thePrivacyKeyTogglesTheSettingAndTheGuardAndLogsEachTime) {
    auto container = makeContainer();
    test::ScopedLogCapture log;
    container->commands().handle(HotkeyAction::togglePrivacyMode);
    EXPECT_TRUE(container->settings().privacyMode());
    EXPECT_TRUE(PrivacyGuard::shared().isPrivacyMode());
    container->commands().handle(HotkeyAction::togglePrivacyMode);
    EXPECT_FALSE(container->settings().privacyMode());
    EXPECT_FALSE(PrivacyGuard::shared().isPrivacyMode());
    const std::string text = log.sink().allText();
    EXPECT_NE(text.find("隐私模式 = true"), std::string::npos) << text;
    EXPECT_NE(text.find("隐私模式 = false"), std::string::npos) << text;
}

TEST_F(AppContainerTest, theCompactStyleShowsTheCardInTheFloatingPanelAndSwitchesToTheMainWindow) {
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    auto container = makeContainer();
    container->settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
    container->settings().setDefaultEngineID("local.fast");

    container->selection().showTranslation("Hello", Point{300, 400}, false);
    ASSERT_TRUE(container->resultPanel().isOpen());
    auto* first = qobject_cast<app::TranslationResultView*>(container->resultPanel().rootView());
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(container->mainWindow().window().isShown());

    // A second text replaces the card inside the same panel.
    auto* panel = container->resultPanel().panel();
    container->selection().showTranslation("World", std::nullopt, false);
    EXPECT_EQ(container->resultPanel().panel(), panel);
    EXPECT_NE(container->resultPanel().rootView(), nullptr);

    container->selection().switchSelectionStyle(AppSettings::SelectionResultStyle::fullWindow,
                                                "World");
    EXPECT_FALSE(container->resultPanel().isOpen());
    EXPECT_EQ(container->settings().selectionResultStyle(),
              AppSettings::SelectionResultStyle::fullWindow);
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return view->input() == "World"; })) << view->input();
}

TEST_F(AppContainerTest, theTrayMenuTicksTheModeShowsKeyHintsAndItsModeCommandsSwitchBothSettings) {
    auto container = makeContainer();
    container->bootstrap();
    auto* status = container->statusItem();
    ASSERT_NE(status, nullptr);

    status->refreshMenu();
    EXPECT_TRUE(status->modeItem(TranslationMode::fast)->isChecked());
    EXPECT_FALSE(status->modeItem(TranslationMode::privacy)->isChecked());
    const QString mainWindowItem =
        status->commandItem(app::StatusItemController::Command::mainWindow)->text();
    EXPECT_TRUE(mainWindowItem.endsWith("\tCtrl+Alt+Space")) << mainWindowItem.toStdString();

    // A removed shortcut shows no hint on the next opening.
    container->settings().setHotkey(std::nullopt, HotkeyAction::toggleMainWindow);
    status->refreshMenu();
    EXPECT_EQ(status->commandItem(app::StatusItemController::Command::mainWindow)->text(),
              QString::fromUtf8("打开主窗口"));

    status->modeItem(TranslationMode::privacy)->trigger();
    EXPECT_TRUE(container->settings().privacyMode());
    EXPECT_EQ(container->settings().defaultEngineID(), "local.fast");
    EXPECT_TRUE(PrivacyGuard::shared().isPrivacyMode());
    status->refreshMenu();
    EXPECT_TRUE(status->modeItem(TranslationMode::privacy)->isChecked());

    // Pro without an enabled cloud service changes nothing.
    status->modeItem(TranslationMode::pro)->trigger();
    EXPECT_TRUE(container->settings().privacyMode());
    EXPECT_EQ(container->settings().defaultEngineID(), "local.fast");

    container->engineManager().setEnabled("cloud.deepl", true);
    status->modeItem(TranslationMode::pro)->trigger();
    EXPECT_FALSE(container->settings().privacyMode());
    EXPECT_EQ(container->settings().defaultEngineID(), "cloud.deepl");
    EXPECT_FALSE(PrivacyGuard::shared().isPrivacyMode());
    EXPECT_EQ(container->modes().currentTranslationMode(), TranslationMode::pro);

    status->modeItem(TranslationMode::fast)->trigger();
    EXPECT_EQ(container->modes().currentTranslationMode(), TranslationMode::fast);
}

TEST_F(AppContainerTest, aPlainClickOnTheTrayIconFollowsTheClickSetting) {
    auto container = makeContainer();
    container->bootstrap();
    std::vector<app::StatusItemController::Command> sent;
    container->statusItem()->onCommand = [&](app::StatusItemController::Command c) {
        sent.push_back(c);
    };
    container->settings().setMenuBarLeftClickAction(
        AppSettings::MenuBarClickAction::translateClipboard);
    container->statusItem()->iconClicked();
    container->settings().setMenuBarLeftClickAction(AppSettings::MenuBarClickAction::mainWindow);
    container->statusItem()->iconClicked();
    EXPECT_EQ(sent, (std::vector<app::StatusItemController::Command>{
                        app::StatusItemController::Command::translateClipboard,
                        app::StatusItemController::Command::mainWindow}));

    // With Ctrl held the click asks for the menu whatever the setting says.
    test::X11TestClient keyboard;
    keyboard.setKeyDown(XK_Control_L, true);
    container->statusItem()->iconClicked();
    keyboard.setKeyDown(XK_Control_L, false);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(pumpUntil([&] { return container->statusItem()->menu()->isVisible(); }));
    container->statusItem()->menu()->close();
}

TEST_F(AppContainerTest, doubleTappingTheGestureKeyTranslatesTheSelectionWhileTheGestureIsOn) {
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    auto container = makeContainer();
    container->settings().setDoubleTapModifierEnabled(true);
    container->bootstrap();
    ASSERT_TRUE(container->doubleTapMonitor().isStarted());

    test::X11TestClient other;
    other.ownPrimary("tapped words");
    other.activate();
    other.typeKeys({XK_Alt_L});
    other.typeKeys({XK_Alt_L});
    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); },
                          std::chrono::seconds(5)));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return view->input() == "tapped words"; })) << view->input();

    // Switched off in the settings, the gesture is stopped at once.
    container->settings().setDoubleTapModifierEnabled(false);
    container->applyDoubleTapGesture();
    EXPECT_FALSE(container->doubleTapMonitor().isStarted());
}

namespace {

// The speech output of a machine without sound: it plays nothing and says why.
class SoundlessOutput final : public platform::SpeechOutput {
public:
    void playSamples(platform::SpeechAudio) override { tellProblem("没有可用的音频输出设备"); }
    bool playEncoded(std::string) override {
        tellProblem("没有可用的音频输出设备");
        return true;
    }
    void stop() override {}
};

// Whether `text` shows on screen now: in the tray's bubble or the notice beside the pointer.
bool shownOnScreen(const QString& text) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        if (auto* label = qobject_cast<QLabel*>(window); label && label->text().contains(text))
            return true;
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text().contains(text)) return true;
    }
    return false;
}

} // namespace

TEST_F(AppContainerTest, aSpeakerThatStaysSilentSaysWhyOnScreen) {
    app::SpeechService::setShared(std::make_shared<app::SpeechService>(
        std::make_shared<SoundlessOutput>(), platform::EspeakSynthesizer::shared()));
    {
        auto container = makeContainer();
        container->bootstrap();
        app::SpeechService::shared().speak("Hello there.", "en");
        EXPECT_TRUE(pumpUntil(
            [] { return shownOnScreen(QStringLiteral("无法朗读：没有可用的音频输出设备")); },
            std::chrono::seconds(5)));
    }
    // The container is gone: the shared service no longer reaches its notices.
    app::SpeechService::shared().speak("Again.", "en");
    QCoreApplication::processEvents();
    app::SpeechService::setShared(nullptr);
}

// Escape typed into any of the program's auxiliary windows closes it, as the user closes a
// dialog; the window comes back as it was left.
TEST_F(AppContainerTest, escapeClosesEachAuxiliaryWindow) {
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    // Else the compare window's dictionary card puts the cloud question in front of it.
    AppSettings(defaults).setConfirmBeforeCloud(false);
    auto container = makeContainer();
    app::FeatureWindows& windows = container->windows();
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const std::vector<Case> cases = {
        {"settings", [&] { windows.openSettings(); }},
        {"history", [&] { windows.openHistory(); }},
        {"vocabulary", [&] { windows.openVocabulary(); }},
        {"model market", [&] { windows.openModelMarket(); }},
        {"compare", [&] { windows.openCompare("Stay hungry."); }},
        {"reader", [&] { windows.openReader(std::string("A page to read."), std::nullopt); }},
    };
    test::X11TestClient keyboard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        QWidget* window = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            window = QApplication::activeWindow();
            return window && window->isVisible();
        })) << "the window did not come to the front";
        keyboard.typeKeys({XK_Escape});
        EXPECT_TRUE(pumpUntil([&] { return !window->isVisible(); }));
        c.open();
        EXPECT_TRUE(pumpUntil([&] { return window->isVisible(); })) << "the same window again";
        window->close();
    }
}

// With a combo box's list or a menu open in a window that Escape closes, Escape closes only
// the list or the menu; the window stays, and the next Escape closes it as before. The keys
// come from another X client, as the user's keyboard does.
TEST_F(AppContainerTest, escapeClosesAnOpenListOrMenuAloneInEveryWindowEscapeCloses) {
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    auto container = makeContainer();
    container->settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
    container->settings().setDefaultEngineID("local.fast");
    // Nothing leaves the machine, and no question about sending text to a cloud service comes
    // up over the compare window to take the key.
    PrivacyGuard::shared().setPrivacyMode(true);
    app::FeatureWindows& windows = container->windows();
    const auto activeWindow = [] {
        QWidget* window = nullptr;
        EXPECT_TRUE(pumpUntil([&] {
            window = QApplication::activeWindow();
            return window && window->isVisible();
        })) << "the window did not come to the front";
        return window;
    };
    struct Case {
        const char* name;
        // Opens the window and returns the widget the popups open from.
        std::function<QWidget*()> open;
        std::function<bool()> isOpen;
        // Gives the window the keyboard, when only an Escape typed into it closes it.
        std::function<void()> turnTo = nullptr;
    };
    QWidget* aux = nullptr;
    const auto auxiliary = [&](std::function<void()> open) {
        return [&aux, open, activeWindow] {
            open();
            aux = activeWindow();
            return aux;
        };
    };
    const auto auxOpen = [&] { return aux && aux->isVisible(); };
    test::X11TestClient keyboard;
    QImage picture(QSize(320, 160), QImage::Format_RGB32);
    picture.fill(QColor(200, 220, 240));
    const std::vector<Case> cases = {
        {"settings", auxiliary([&] { windows.openSettings(); }), auxOpen},
        {"history", auxiliary([&] { windows.openHistory(); }), auxOpen},
        {"vocabulary", auxiliary([&] { windows.openVocabulary(); }), auxOpen},
        {"model market", auxiliary([&] { windows.openModelMarket(); }), auxOpen},
        {"compare", auxiliary([&] { windows.openCompare("Stay hungry."); }), auxOpen},
        {"reader",
         auxiliary([&] { windows.openReader(std::string("A page to read."), std::nullopt); }),
         auxOpen},
        {"main window",
         [&]() -> QWidget* {
             container->mainWindow().show();
             activeWindow();
             return container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
         },
         [&] { return container->mainWindow().window().isShown(); }},
        // The result panel and the picture translation show over the application the user
        // works in, which keeps the keyboard focus. Escape typed there closes the picture
        // translation; the panel closes on an Escape of its own, once the user turned to it.
        {"result panel",
         [&] {
             keyboard.activate();
             container->selection().showTranslation("Hello", Point{300, 400}, false);
             return container->resultPanel().rootView();
         },
         [&] { return container->resultPanel().isOpen(); },
         [&] {
             container->resultPanel().focusForTyping();
             EXPECT_TRUE(
                 pumpUntil([&] { return container->resultPanel().panel()->isActiveWindow(); }));
         }},
        {"picture translation",
         [&] {
             keyboard.activate();
             container->imageOverlay().show(picture, picture, Rect(200, 200, 320, 160));
             EXPECT_TRUE(
                 pumpUntil([&] { return container->imageOverlay().window()->isVisible(); }));
             return container->imageOverlay().window();
         },
         [&] {
             return container->imageOverlay().state() ==
                    app::ImageOverlayWindowController::State::showing;
         }},
    };
    const auto popupClosesAlone = [&](const Case& c, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() != nullptr; }))
            << "no popup opened";
        pumpUntil([] { return false; }, std::chrono::milliseconds(150));
        ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "the popup closed by itself";
        keyboard.typeKeys({XK_Escape});
        EXPECT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() == nullptr; }))
            << "the popup stayed open";
        pumpUntil([] { return false; }, std::chrono::milliseconds(150));
        EXPECT_TRUE(c.isOpen()) << "Escape closed the window under the popup";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* host = c.open();
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(pumpUntil(c.isOpen));
        // Settled: a window still fitting itself to its content closes a popup as it moves.
        pumpUntil([] { return false; }, std::chrono::milliseconds(400));

        // A window closed under its popup may take the popup with it.
        QPointer<QComboBox> combo = new QComboBox(host);
        combo->addItems({QStringLiteral("中文"), QStringLiteral("英语"), QStringLiteral("日语")});
        combo->move(8, 8);
        combo->show();
        combo->showPopup();
        popupClosesAlone(c, "combo box list");
        if (!combo || !c.isOpen()) continue; // told above
        EXPECT_FALSE(combo->view()->isVisible());
        delete combo;

        QPointer<QMenu> menu = new QMenu(host);
        menu->addAction(QStringLiteral("复制"));
        menu->popup(host->mapToGlobal(QPoint(24, 24)));
        popupClosesAlone(c, "menu");
        if (!menu || !c.isOpen()) continue;
        delete menu;

        if (c.turnTo) c.turnTo();
        keyboard.typeKeys({XK_Escape});
        EXPECT_TRUE(pumpUntil([&] { return !c.isOpen(); })) << "the next Escape left it open";
        if (aux) aux->close();
        aux = nullptr;
    }
}
