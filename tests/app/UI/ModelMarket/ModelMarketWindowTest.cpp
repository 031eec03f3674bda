/*
 * Drives the model market window against a local test hub, temporary folders, a manual clock and a
 * fake package installer, and checks what the model cards and the language pack section show. The
 * fixture's open() builds the download manager, the install store, the engines and the controller
 * on first use; later calls reuse them, so whatever is read while building has to be set before.
 * Clicks start work that ends later, and the tests pump the Qt event loop until its outcome
 * reaches the widgets. The last test leaves the window out and puts the language pack model alone
 * under load.
 */
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/Platform/LLM/LocalModelEngines.hpp"
#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "app/Platform/Packages/PackageInstaller.hpp"
#include "app/UI/ModelMarket/LanguagePackModel.hpp"
#include "app/UI/ModelMarket/LanguagePackSectionView.hpp"
#include "app/UI/ModelMarket/ModelCardView.hpp"
#include "app/UI/ModelMarket/ModelMarketModel.hpp"
#include "app/UI/ModelMarket/ModelMarketView.hpp"
#include "app/UI/ModelMarket/ModelMarketWindowController.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Clock.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/LLM/ModelHubEndpoint.hpp"
#include "platform/translation/ApertiumTranslator.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/Platform/LLM/HubTestServer.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace quillora;
using namespace std::chrono_literals;
using app::LanguagePackModel;
using app::ModelCardView;
using app::ModelMarketModel;
using app::ModelMarketWindowController;
using test::HubFault;
using test::HubFile;
using test::pumpUntil;
namespace fs = std::filesystem;

namespace {

// Throws on an unknown identifier, so a mistyped one ends the test with its name instead of
// reaching a card or a folder. The fixture also calls it in a member initialiser, to tell the test
// hub which repository to serve.
const ModelSpec& model(const std::string& id) {
    for (const ModelSpec& m : ModelCatalog::all())
        if (m.id == id) return m;
    throw std::runtime_error("no model " + id);
}

// The desktop's package installer as the section sees it: present or not, and what an
// installation does (by default: the package's mode files appear, as apt would put them).
class FakeInstaller : public app::PackageInstaller {
public:
    bool isAvailable() const override { return available; }
    // Runs on an installation thread while the test goes on, hence the lock around the list of
    // requests. The order of the checks decides the outcome: holding comes first, then refusal,
    // then the mode files. With none of them set it returns normally and writes nothing.
    void install(const std::vector<std::string>& packages, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex);
            asked.push_back(packages);
        }
        if (hold) {
            std::unique_lock lock(mutex);
            // Wakes on release() or on a stop request, whichever comes first. Either way it
            // returns without writing a mode file, so a held installation does not turn into a
            // success afterwards.
            released.wait(lock, stop, [this] { return !hold; });
            return;
        }
        if (failWith) throw app::PackageInstallError(*failWith);
        for (const fs::path& mode : modesToWrite)
            std::ofstream(mode) << "apertium pipeline";
    }
    // Changes the flag under the mutex the waiter checks it with, so the wake-up cannot fall
    // between that check and the sleep. With nobody waiting it only clears the flag, which lets
    // TearDown call it after tests that held nothing.
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        released.notify_all();
    }
    // Returns a copy made under the lock, since installation threads may still be appending.
    std::vector<std::vector<std::string>> askedSoFar() {
        std::lock_guard lock(mutex);
        return asked;
    }

    // The language pack test changes this while the window is open: a click before the change
    // shows the command to copy, a click after it reaches install().
    bool available = false;
    // When set, install() throws with this text. The section does not show the text itself but
    // LanguagePackModel::unfinishedText, the same line as after a timeout.
    std::optional<std::string> failWith;
    // These have to lie in the fixture's modes folder, because the translator looks there to tell
    // which directions are installed.
    std::vector<fs::path> modesToWrite;
    bool hold = false;

private:
    std::mutex mutex;
    std::condition_variable_any released;
    std::vector<std::vector<std::string>> asked;
};

// The members are declared in the order they depend on each other: settings and prompter take
// defaults by reference, and translator takes the path of modes. The pointers at the end stay null
// until SetUp() or open() fills them, so installs and downloads cannot be used before the window
// was opened.
class ModelMarketTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base SetUp() returns from that function only, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        clipboard = std::make_unique<test::ProgramClipboard>();
        hub.addFile(HubFile::plain("config.json", R"({"model_type":"qwen3"})"));
        hub.addFile(HubFile::plain("tokenizer.json", std::string(2000, 't')));
        hub.addFile(HubFile::stored("model.safetensors", weights));
        fs::create_directories(modes.path());
    }
    void TearDown() override {
        // Comes first, because an installation still held could keep its thread waiting and fail
        // the check below. The controller goes next: it holds plain pointers to the downloads and
        // the clipboard's writer, so it must not outlive them.
        if (installer) installer->release();
        controller.reset();
        EXPECT_TRUE(BackgroundThreads::waitForAll(5s)) << "an installation thread was left";
        downloads.reset();
        clipboard.reset();
    }

    // Builds everything on the first call and afterwards only shows the same window again. A
    // different profile therefore has no effect until controller.reset() has been called.
    ModelMarketWindowController& open(HardwareProfile profile = {"Test CPU 9000", 16, true}) {
        if (!controller) {
            app::ModelDownloadManager::Options options;
            options.modelsDirectory = models.path();
            // Both endpoints lead to the test hub unless mirrorAddress is set. The address is read
            // once per build, so a test that wants another mirror sets it before its first open().
            options.baseAddresses = {
                {ModelHubEndpoint::huggingFace, hub.baseURL()},
                {ModelHubEndpoint::mirror, mirrorAddress.value_or(hub.baseURL())}};
            // Reads the setting when asked instead of keeping a copy, so a test can swap the order
            // of the endpoints while the window lives.
            options.preferMirror = [this] { return settings.preferModelMirror(); };
            // With a step of 64 KiB, a transfer held at 400 KiB has passed six steps (384 KiB),
            // enough for the card to show progress long before the file is complete.
            options.progressStepBytes = 64 * 1024;
            options.retryPause = 1ms;
            downloads = std::make_unique<app::ModelDownloadManager>(std::move(options));
            installs = std::make_unique<app::ModelInstallStore>(defaults, *downloads,
                                                                NotificationHub::shared());
            engines = std::make_unique<app::LocalModelEngines>(settings, *installs);
            ModelMarketWindowController::Dependencies d;
            d.settings = &settings;
            d.installs = installs.get();
            d.downloads = downloads.get();
            d.notifications = &NotificationHub::shared();
            // Decides which card is marked as in use. It asks the engines and not the settings,
            // because the stored identifier may name a model that is not ready.
            d.activeModel = [this] { return engines->preferredReadyModel(); };
            d.profile = [profile] { return profile; };
            d.languagePacks = &prompter;
            d.translator = translator;
            d.installer = installer;
            d.clipboard = &clipboard->writer;
            // Time stands still unless a test advances it, so the limit on an installation cannot
            // run out by itself on a slow machine.
            d.clock = &clock;
            controller = std::make_unique<ModelMarketWindowController>(std::move(d));
        }
        controller->show();
        EXPECT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }));
        return *controller;
    }
    ModelCardView* card(const std::string& id) { return controller->view()->card(id); }

    // A model put in place by hand: its files and the manifest that makes it ready, then marked.
    void installByHand(const std::string& id) {
        const fs::path folder = models.path() / id;
        fs::create_directories(folder);
        // The two characters written here are the size 2 that the manifest states; a change to one
        // needs the same change to the other.
        std::ofstream(folder / "config.json") << "{}";
        std::ofstream(folder / "manifest.json")
            << R"({"endpoint":"https://huggingface.co","files":[{"path":"config.json","size":2}],"repo":")"
            << *model(id).repoID << "\"}";
        // installs is created by open(), so a test opens the window first and places the model
        // afterwards.
        installs->markInstalled(id);
    }

    test::BundledIconsOnly bundledIcons;
    test::TempDir dir{"quillora-model-market"};
    test::TempDir models{"quillora-market-models"};
    test::TempDir modes{"quillora-market-modes"};
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    SystemLanguagePackPrompter prompter{defaults};
    std::shared_ptr<platform::ApertiumTranslator> translator =
        std::make_shared<platform::ApertiumTranslator>(
            platform::ApertiumTranslator::Options{modes.path(), modes.path()});
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    ManualClock clock;
    std::string weights = test::pseudoRandomBytes(1200 * 1024, 3);
    test::HubTestServer hub{*model("local.llm.qwen3-1.7b").repoID};
    // Where the mirror points; the test hub when absent.
    std::optional<std::string> mirrorAddress;
    std::unique_ptr<test::ProgramClipboard> clipboard;
    std::unique_ptr<app::ModelDownloadManager> downloads;
    std::unique_ptr<app::ModelInstallStore> installs;
    std::unique_ptr<app::LocalModelEngines> engines;
    std::unique_ptr<ModelMarketWindowController> controller;
};

// The percentage is cut, not rounded: 0.375 gives 37% and 0.999 gives 99%, so 100% does not appear
// before the end. An empty detail keeps its separator.
TEST(ModelMarketText, progressLineIsPercentMegabytesAndDetail) {
    EXPECT_EQ(ModelMarketModel::progressText(0.375, 512, 1366, "D"), "37% · 512/1366MB · D");
    EXPECT_EQ(ModelMarketModel::progressText(0.999, 1365, 1366, "7/7 · model.safetensors"),
              "99% · 1365/1366MB · 7/7 · model.safetensors");
    EXPECT_EQ(ModelMarketModel::progressText(1, 1366, 1366, ""), "100% · 1366/1366MB · ");
}

TEST_F(ModelMarketTest, cardsShowTheMachineAndWhatItMakesOfEachModel) {
    struct Case {
        HardwareProfile profile;
        std::vector<std::string> smooth; // the rest show "内存偏低"
    };
    const std::vector<Case> cases = {
        {{"Test CPU 9000", 16, true},
         {"local.llm.qwen3-1.7b", "local.llm.qwen3-4b", "local.llm.hunyuan-mt-7b",
          "local.llm.qwen2.5-7b", "local.llm.codeqwen-7b"}},
        {{"Old CPU", 64, false}, {}}, // without the vector instructions nothing runs well
        {{"Small CPU", 8, true}, {"local.llm.qwen3-1.7b", "local.llm.qwen3-4b"}},
    };
    for (const Case& c : cases) {
        // open() would reuse a living controller, and the second case would then still show the
        // first machine.
        controller.reset();
        open(c.profile);
        SCOPED_TRACE(c.profile.chipName);
        ASSERT_EQ(controller->view()->cards().size(), ModelCatalog::all().size());
        for (const ModelSpec& m : ModelCatalog::all()) {
            // The badge for low memory also stands for a processor that cannot run models: the 64
            // GB machine gets it on each card because its last profile value is false.
            const bool smooth = std::find(c.smooth.begin(), c.smooth.end(), m.id) != c.smooth.end();
            QStringList expected;
            // The lists are compared whole, so the order counts: the recommendation comes before
            // the badge on how well the model runs.
            if (m.isRecommendedDefault) expected << QStringLiteral("推荐默认");
            expected << (smooth ? QStringLiteral("可流畅运行") : QStringLiteral("内存偏低"));
            EXPECT_EQ(card(m.id)->badges(), expected) << m.id;
            EXPECT_TRUE(card(m.id)->downloadButton()->isVisible()) << "nothing installed";
            EXPECT_FALSE(card(m.id)->stateLabel()->isVisible());
        }
    }
    controller.reset();
    open();
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("翎澜 · 本地模型市场"));
    EXPECT_EQ(card("local.llm.qwen2.5-7b")->downloadButton()->text(), QStringLiteral("下载 4.2GB"));
    const auto labels = card("local.llm.qwen2.5-7b")->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("4.2GB · 最低 16GB");
    }));
    test::expectLooksRight(
        *controller->window(), {}, QStringLiteral("model-market"),
        {QStringLiteral("推荐默认"), QStringLiteral("可流畅运行"), QStringLiteral("内存偏低")});
    test::saveCapture(controller->window(), QStringLiteral("model-market"));
}

TEST_F(ModelMarketTest, downloadShowsProgressCancelsResumesAndThenUseAndDeleteWork) {
    const std::string id = "local.llm.qwen3-1.7b";
    // The hub stops after 400 KiB of the 1200 KiB file, so the download stays unfinished for as
    // long as the checks and the cancel need.
    hub.addFault("model.safetensors", HubFault::holdAfter(400 * 1024));
    open();
    // Placed with the window already open, so the card has to catch up by itself, hence the wait.
    installByHand("local.llm.qwen3-4b"); // the preferred model, installed and ready
    ASSERT_TRUE(pumpUntil([&] { return card("local.llm.qwen3-4b")->stateLabel()->isVisible(); }));
    EXPECT_EQ(card("local.llm.qwen3-4b")->stateLabel()->text(), QStringLiteral("使用中"));

    card(id)->downloadButton()->click();
    // Checked without pumping events: the click itself must have switched the card before it
    // returns.
    EXPECT_TRUE(card(id)->cancelButton()->isVisible());
    EXPECT_EQ(card(id)->statusLabel()->text(), QStringLiteral("获取文件清单…"));
    ASSERT_TRUE(hub.waitUntilHolding(10s));
    ASSERT_TRUE(pumpUntil([&] { return card(id)->statusLabel()->text().contains("MB · "); }, 5s));
    const QString status = card(id)->statusLabel()->text();
    // Sizes are shown in whole megabytes. The three files come to 1,228,800 + 2,000 + 22 =
    // 1,230,822 bytes, which reads as 1MB.
    EXPECT_TRUE(status.contains(QStringLiteral("/1MB · "))) << status.toStdString();
    EXPECT_TRUE(card(id)->progress()->isVisible());
    // Qt draws a bar whose minimum and maximum are both 0 as busy, without a percentage.
    EXPECT_EQ(card(id)->progress()->maximum(), 0) << "a busy spinner; the status line says how far";
    controller->view()->scrollArea()->ensureWidgetVisible(card(id));
    test::saveCapture(controller->window(), QStringLiteral("model-market-downloading"));

    // Cancel: the bar stays until the download has ended, then "下载" is back with the reason.
    card(id)->cancelButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return card(id)->downloadButton()->isVisible(); }, 10s));
    EXPECT_EQ(card(id)->statusLabel()->text().toStdString(),
              app::ModelDownloadManager::DownloadError::cancelled().message());
    EXPECT_FALSE(installs->isInstalled(id));
    test::saveCapture(controller->window(), QStringLiteral("model-market-cancelled"));

    // Downloading again continues where the first transfer stopped.
    hub.releaseHeld();
    card(id)->downloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return card(id)->stateLabel()->isVisible(); }, 20s))
        << card(id)->statusLabel()->text().toStdString();
    // The last request belongs to the second attempt. Its exact start is left open, because it
    // depends on how much of the 400 KiB had been kept when the first attempt was cancelled.
    const auto requests = hub.contentRequests("model.safetensors");
    ASSERT_GE(requests.size(), 2u);
    ASSERT_TRUE(requests.back().range.has_value());
    EXPECT_NE(*requests.back().range, "bytes=0-") << "resumed, not started over";
    EXPECT_TRUE(installs->isInstalled(id));
    EXPECT_EQ(card(id)->stateLabel()->text(), QStringLiteral("已安装"));
    EXPECT_TRUE(card(id)->useButton()->isVisible());
    EXPECT_FALSE(card(id)->statusLabel()->isVisible());

    // "使用" makes it the preferred model; the default engine stays as it was.
    const std::string engineBefore = settings.defaultEngineID();
    card(id)->useButton()->click();
    ASSERT_TRUE(
        pumpUntil([&] { return card(id)->stateLabel()->text() == QStringLiteral("使用中"); }));
    EXPECT_EQ(settings.preferredLocalModelID(), id);
    EXPECT_EQ(settings.defaultEngineID(), engineBefore);
    EXPECT_EQ(card("local.llm.qwen3-4b")->stateLabel()->text(), QStringLiteral("已安装"));
    test::saveCapture(controller->window(), QStringLiteral("model-market-installed"));

    // "删除" takes the files; the mark moves back to the other ready model.
    card(id)->removeButton()->click();
    // The button and the folder are checked straight after the click, so deleting must be done
    // when it returns. The mark on the other card may arrive through the event loop and gets a
    // wait.
    EXPECT_TRUE(card(id)->downloadButton()->isVisible());
    EXPECT_FALSE(fs::exists(models.path() / id));
    ASSERT_TRUE(pumpUntil([&] {
        return card("local.llm.qwen3-4b")->stateLabel()->text() == QStringLiteral("使用中");
    }));
    // The setting now names a model that is gone, while preferredReadyModel() falls back to one
    // that is ready.
    EXPECT_EQ(settings.preferredLocalModelID(), id) << "deleting does not touch the setting";
}

// Neither the hub (its listing answers 404) nor the mirror (nothing listens) gives the listing:
// the card says the error of the endpoint tried last, in its own words.
TEST_F(ModelMarketTest, whenEveryEndpointFailsTheCardShowsTheLastOnesError) {
    hub.failListing(404);
    mirrorAddress = test::unreachableHubAddress();
    const std::string id = "local.llm.qwen3-1.7b";
    struct Case {
        bool mirrorFirst;
        QString status;
    };
    // With the hub first, its 404 is followed by the failed connection to the mirror, and that is
    // what the card shows. With the mirror first it is the other way round.
    for (const Case& c : {Case{false, QStringLiteral("无法连接到服务器")},
                          Case{true, QStringLiteral("下载失败（HTTP 404）")}}) {
        // One window serves both passes, since the second open() keeps the controller. The new
        // order can reach the download manager only through the setting.
        settings.setPreferModelMirror(c.mirrorFirst);
        open();
        card(id)->downloadButton()->click();
        // The download button is hidden while an attempt runs, so its return marks the end.
        ASSERT_TRUE(pumpUntil([&] { return card(id)->downloadButton()->isVisible(); }, 20s));
        EXPECT_EQ(card(id)->statusLabel()->text(), c.status) << "mirror first: " << c.mirrorFirst;
        EXPECT_FALSE(installs->isInstalled(id));
        if (!c.mirrorFirst)
            test::saveCapture(controller->window(), QStringLiteral("model-market-download-failed"));
    }
}

TEST_F(ModelMarketTest, languagePackSectionListsMissingDirectionsAndInstallsOrShowsTheCommand) {
    // Mode names come in two spellings here, eng-spa with three-letter codes and fr-es with
    // two-letter ones below. The translator has to match both to the prompter's two-letter pairs.
    std::ofstream(modes / "eng-spa.mode") << "pipeline"; // installed since it went missing
    prompter.notePackMissing("en", "es");
    prompter.notePackMissing("fr", "es");
    prompter.notePackMissing("en", "ja");
    open();
    app::LanguagePackSectionView* section = controller->view()->languagePacks();
    ASSERT_TRUE(pumpUntil([&] { return section->isVisible(); }));
    EXPECT_EQ(section->rowTitles(),
              (QStringList{QStringLiteral("法语 → 西班牙语"), QStringLiteral("英语 → 日语")}))
        << "the installed direction dropped out on showing";
    EXPECT_EQ(prompter.missingPairs().size(), 2u);
    EXPECT_EQ(section->downloadButton("en→ja"), nullptr) << "Debian packages no such pair";

    // No installer on this desktop: the command to run, ready to copy.
    section->downloadButton("fr→es")->click();
    ASSERT_TRUE(section->commandField()->isVisible());
    EXPECT_EQ(section->commandField()->text(), QStringLiteral("sudo apt install apertium-fr-es"));
    EXPECT_TRUE(section->statusLabel()->text().contains(QStringLiteral("PackageKit")));
    controller->view()->scrollArea()->ensureWidgetVisible(section);
    test::saveCapture(controller->window(), QStringLiteral("model-market-language-packs-command"));
    section->copyButton()->click();
    EXPECT_TRUE(pumpUntil([&] {
        return clipboard->text() == std::optional<std::string>("sudo apt install apertium-fr-es");
    }));
    // The path that shows the command must stop short of install(), although an installer object
    // was passed in.
    EXPECT_TRUE(installer->askedSoFar().empty());

    // With an installer: a refusal leaves the row; a success drops it.
    installer->available = true;
    installer->failWith = "用户取消了安装";
    section->downloadButton("fr→es")->click();
    ASSERT_TRUE(pumpUntil([&] {
        return section->statusLabel()->text() ==
               QString::fromUtf8(LanguagePackModel::unfinishedText);
    }));
    // Looked up again and not kept from before: the button is absent while an installation runs,
    // so an old pointer may belong to a removed widget.
    EXPECT_NE(section->downloadButton("fr→es"), nullptr);
    EXPECT_FALSE(section->commandField()->isVisible());

    installer->failWith.reset();
    // The package brings both directions, but only fr→es was noted as missing, so one row goes and
    // the one for Japanese remains.
    installer->modesToWrite = {modes / "fr-es.mode", modes / "es-fr.mode"};
    section->downloadButton("fr→es")->click();
    ASSERT_TRUE(pumpUntil([&] { return section->rowTitles().size() == 1; }));
    EXPECT_EQ(section->statusLabel()->text(), QStringLiteral("法语 → 西班牙语 已安装"));
    EXPECT_EQ(installer->askedSoFar().back(), std::vector<std::string>{"apertium-fr-es"});
    test::saveCapture(controller->window(), QStringLiteral("model-market-language-packs"));
}

TEST_F(ModelMarketTest, anInstallerWithoutAnswerIsGivenUpAfterThreeMinutes) {
    prompter.notePackMissing("fr", "es");
    installer->available = true;
    // install() now stays in its wait and reports nothing, which leaves the clock as the only
    // thing that can end the attempt.
    installer->hold = true;
    open();
    app::LanguagePackSectionView* section = controller->view()->languagePacks();
    section->downloadButton("fr→es")->click();
    EXPECT_EQ(section->downloadButton("fr→es"), nullptr) << "a spinner while it installs";
    // The limit has to be asleep on the manual clock before time moves, or the advances would not
    // count in full towards its 180 seconds. After 179 the attempt must still be running; one more
    // second ends it.
    ASSERT_TRUE(clock.waitForSleepers(1, 5s));
    clock.advance(179s);
    // Nothing is expected to happen, so there is no condition to wait for: events are pumped for a
    // fixed 100 ms and the result is ignored.
    pumpUntil([] { return false; }, 100ms);
    EXPECT_FALSE(section->statusLabel()->isVisible()) << "still waiting";
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] {
        return section->statusLabel()->text() ==
               QString::fromUtf8(LanguagePackModel::unfinishedText);
    }));
    EXPECT_NE(section->downloadButton("fr→es"), nullptr);
    // The pack the installer finishes later is found when the page is shown again.
    std::ofstream(modes / "fr-es.mode") << "pipeline";
    // Closing keeps the controller and its view, so the section pointer stays valid for the check
    // after showing again.
    controller->window()->close();
    controller->show();
    EXPECT_TRUE(pumpUntil([&] { return !section->isVisible(); }));
    EXPECT_TRUE(prompter.missingPairs().empty());
}

// Stress: every attempt's outcome arrives exactly once, and a model that goes while its
// attempts run never hears of them.
TEST_F(ModelMarketTest, thousandsOfAttemptsEachEndOnceAndAGoneModelHearsNothing) {
    prompter.notePackMissing("fr", "es");
    installer->available = true;
    int finished = 0;
    {
        LanguagePackModel model(prompter, translator, installer, Clock::system());
        QObject::connect(&model, &LanguagePackModel::changed, [&] {
            // Counts only the changes that carry the final text, so a signal sent when an attempt
            // starts is left out.
            if (model.status() == std::optional<std::string>(LanguagePackModel::unfinishedText))
                ++finished;
        });
        for (int round = 0; round < 1000; ++round) {
            // The installer "succeeds" without a mode file appearing: not installed.
            installer->failWith = round % 2 ? std::optional<std::string>("拒绝") : std::nullopt;
            model.download("fr→es");
            // The next attempt starts only when the count has reached its round. A missing outcome
            // runs into the timeout and names the round.
            ASSERT_TRUE(pumpUntil([&] { return finished == round + 1; }, 5s)) << round;
        }
    }
    // failWith still holds the refusal from round 999, so these attempts end with an exception
    // from install().
    for (int round = 0; round < 500; ++round) {
        auto model =
            std::make_unique<LanguagePackModel>(prompter, translator, installer, Clock::system());
        bool heard = false;
        QObject::connect(model.get(), &LanguagePackModel::changed, [&] { heard = true; });
        model->download("fr→es");
        // download() may signal its own start. Clearing the flag after it leaves only signals that
        // come later, from the outcome.
        heard = false;
        model.reset(); // gone while its attempt runs
        QCoreApplication::processEvents();
        EXPECT_FALSE(heard);
    }
    // The order matters: a late thread may queue its outcome just before it ends, and the events
    // processed afterwards deliver it when the model is long gone.
    EXPECT_TRUE(BackgroundThreads::waitForAll(10s));
    QCoreApplication::processEvents();
    // 1000 attempts from the first loop and 500 from the second: destroying a model does not keep
    // its request from reaching the installer.
    EXPECT_EQ(installer->askedSoFar().size(), 1500u);
}

} // namespace
