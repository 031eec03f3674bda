/*
 * Walks through the three onboarding steps by clicks and the Return key, and checks the texts, the
 * recommended model and the result. The fixture's open() builds a new window from a described
 * machine, a session type and a list of installed language directions, and stores what the
 * finished signal reports in outcome. The last two tests put an OnboardingFlow behind the
 * controller instead and follow the choice into the settings and, in one of them, into a download
 * from a local test hub. Steps count from 0 in the code and from 1 on the screen.
 */
#include "app/App/OnboardingFlow.hpp"
#include "app/Platform/LLM/LocalModelEngines.hpp"
#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "app/UI/Onboarding/OnboardingView.hpp"
#include "app/UI/Onboarding/OnboardingWindowController.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/LLM/ModelHubEndpoint.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "platform/translation/ApertiumTranslator.hpp"
#include "tests/app/Platform/LLM/HubTestServer.hpp"
#include "tests/app/UI/Support/ProgramIconFile.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <X11/keysym.h>
#include <gtest/gtest.h>

using namespace quillora;
using namespace std::chrono_literals;
using app::OnboardingView;
using app::OnboardingWindowController;
using test::pumpUntil;

namespace {

// Memory and processor are separate conditions: canRunLocalModel speaks for the instructions the
// processor has, and a machine with 4 GB and true here still gets no model recommended.
HardwareProfile machine(std::string chip, int ramGB, bool canRunLocalModel) {
    HardwareProfile profile;
    profile.chipName = std::move(chip);
    profile.totalRAMGB = ramGB;
    profile.canRunLocalModel = canRunLocalModel;
    return profile;
}

// The controller holds a pointer to the clipboard's writer, so it has to go first. TearDown() does
// it in that order, and the members are declared so that their destruction would too.
class OnboardingTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        clipboard = std::make_unique<test::ProgramClipboard>();
    }
    void TearDown() override {
        controller.reset();
        clipboard.reset();
    }

    // Makes a new controller on each call, so a test can loop over machines; widget pointers from
    // an earlier call end with the old one. The callbacks hold copies of the arguments, because
    // the window may ask after this function has returned.
    OnboardingWindowController& open(HardwareProfile profile, bool wayland = false,
                                     std::vector<SystemLanguageDirection> onDevice = {}) {
        controller =
            std::make_unique<OnboardingWindowController>(OnboardingWindowController::Dependencies{
                [profile] { return profile; }, [wayland] { return wayland; }, &clipboard->writer,
                [onDevice] { return onDevice; }});
        // Connected before the window is shown, so no finish can be missed.
        QObject::connect(controller.get(), &OnboardingWindowController::finished,
                         [this](const std::string& id, bool download) {
                             outcome = std::make_pair(id, download);
                         });
        controller->show();
        EXPECT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }));
        return *controller;
    }
    // Fetches the view on each call, because open() replaces the controller. Once onboarding is
    // finished the window is gone, and the tests read outcome instead.
    OnboardingView& view() { return *controller->view(); }
    // The page of the step on show.
    QWidget* currentStep() { return view().findChild<QStackedWidget*>()->currentWidget(); }
    // Ticks the agreement and goes to the last step.
    void agreeAndGoToTheEnd() {
        // The tick has to come first: without it the next button is disabled, and Qt ignores
        // click() on a disabled button.
        view().agreement()->click();
        view().nextButton()->click();
        view().nextButton()->click();
        // A failed ASSERT leaves only this helper. The caller still runs on, and its own checks
        // then fail on the wrong step.
        ASSERT_EQ(view().step(), 2);
    }

    test::BundledIconsOnly bundledIcons;
    std::unique_ptr<test::ProgramClipboard> clipboard;
    std::unique_ptr<OnboardingWindowController> controller;
    // Empty until the finished signal arrives, which is how a test tells finishing from closing.
    // The second value says whether the model is to be downloaded.
    std::optional<std::pair<std::string, bool>> outcome;
};

TEST_F(OnboardingTest, stepsWaitForTheAgreement) {
    open({"AMD Ryzen 7 7840U", 16, true});
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("欢迎使用 翎澜"));
    EXPECT_EQ(controller->window()->size(), QSize(520, 460));
    EXPECT_EQ(view().stepLabel()->text(), QStringLiteral("步骤 1 / 3"));
    EXPECT_FALSE(view().backButton()->isVisible());
    EXPECT_FALSE(view().nextButton()->isEnabled());
    // The agreement is a plain check box, the step's only control: no links, nothing to open.
    EXPECT_EQ(currentStep()->findChildren<QAbstractButton*>(),
              QList<QAbstractButton*>{view().agreement()});
    EXPECT_TRUE(view().agreement()->isEnabled());
    // The greeting shows the program's own icon, the file the launcher entry names.
    auto* icon = currentStep()->findChild<QLabel*>(QStringLiteral("programIcon"));
    ASSERT_NE(icon, nullptr);
    // Brought to one pixel format first, because comparing two QImages also takes their format
    // into account.
    const QImage shown = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(shown.isNull());
    // The icon is 36 logical pixels wide, so a screen scale of 2 gives 72 real ones. The
    // comparison below uses the icon file of that real width, which a smaller picture scaled up
    // would not match.
    EXPECT_EQ(shown.width(), int(36 * icon->devicePixelRatioF()));
    EXPECT_EQ(shown, test::programIconFile(shown.width()));
    test::expectLooksRight(*controller->window(), {}, QStringLiteral("onboarding-1-welcome"));
    test::saveCapture(controller->window(), QStringLiteral("onboarding-1-welcome"));

    // Return does nothing while "下一步" waits for the tick.
    ASSERT_TRUE(test::activate(controller->window()));
    // XTest sends the key through the X server to the window that has the focus. That is why the
    // window is activated before each key, and why the dialog's own handling of Return is what
    // gets tested.
    test::XTestPointer keyboard;
    keyboard.tapKey(XK_Return);
    // The step is meant to stay as it is, so there is no condition to wait for; the key gets 150
    // ms to show an effect.
    pumpUntil([] { return false; }, 150ms);
    EXPECT_EQ(view().step(), 0);
    EXPECT_TRUE(controller->window()->isVisible());

    // Ticked, Return goes on; going back keeps the tick.
    view().agreement()->click();
    EXPECT_TRUE(view().nextButton()->isEnabled());
    // The tick was set from code, which does not bring the focus back to the window, so it is
    // asked for again.
    ASSERT_TRUE(test::activate(controller->window()));
    keyboard.tapKey(XK_Return);
    ASSERT_TRUE(pumpUntil([&] { return view().step() == 1; }));
    EXPECT_EQ(view().stepLabel()->text(), QStringLiteral("步骤 2 / 3"));
    test::saveCapture(controller->window(), QStringLiteral("onboarding-2-hardware"));
    view().backButton()->click();
    EXPECT_EQ(view().step(), 0);
    EXPECT_TRUE(view().agreed());
    EXPECT_TRUE(view().nextButton()->isEnabled());
    view().nextButton()->click();
    view().nextButton()->click();
    EXPECT_EQ(view().stepLabel()->text(), QStringLiteral("步骤 3 / 3"));
    EXPECT_FALSE(view().nextButton()->isVisible());
    EXPECT_TRUE(view().finishButton()->isVisible());
    // The text follows the wayland argument of open(), which is false by default.
    EXPECT_EQ(view().accessStatus()->text(), QStringLiteral("X11 会话：划词取词与全局快捷键可用"));
    test::expectLooksRight(*controller->window(), {}, QStringLiteral("onboarding-3-access-x11"));
    test::saveCapture(controller->window(), QStringLiteral("onboarding-3-access-x11"));

    view().finishButton()->click();
    // The download switch was left alone and starts switched off, so the model is named but not
    // requested.
    EXPECT_EQ(outcome, std::make_pair(std::string("local.llm.qwen3-4b"), false));
    EXPECT_EQ(controller->window(), nullptr) << "finished: closed and forgotten";
}

// Covers both ways to end up without a model card: missing instructions, which 64 GB do not make
// up for, and too little memory on a capable processor. With 8 GB and with 32 GB the same model is
// recommended, so more memory does not lead to a larger one.
TEST_F(OnboardingTest, theRecommendationFollowsTheMachine) {
    struct Case {
        HardwareProfile profile;
        std::string recommended;
        bool card; // the model card with its download switch
        QString line;
    };
    const QString accelerated = QStringLiteral("支持本地大模型 CPU 加速（AVX2 / FMA）");
    const QString fallback = QStringLiteral("此处理器缺少本地大模型需要的指令：将使用本地极速引擎");
    const std::vector<Case> cases = {
        {machine("Old Atom", 64, false), "local.fast", false, fallback},
        {machine("Tiny", 4, true), "local.fast", false, accelerated}, // no model fits in 4 GB
        {machine("Laptop", 8, true), "local.llm.qwen3-4b", true, accelerated},
        {machine("Workstation", 32, true), "local.llm.qwen3-4b", true, accelerated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.chipName);
        // A result left from the case before could otherwise pass for this one's if finishing sent
        // nothing.
        outcome.reset();
        open(c.profile);
        EXPECT_EQ(view().recommendedModelID(), c.recommended);
        EXPECT_EQ(view().modelCard() != nullptr, c.card);
        EXPECT_EQ(view().machineLine()->text(), QString::fromStdString(c.profile.chipName));
        const auto labels = view().findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [&](QLabel* l) { return l->text() == c.line; }));
        agreeAndGoToTheEnd();
        // Returns from the last step to the hardware step, where the download switch is, so the
        // choice is made after the end was already reached once.
        view().backButton()->click();
        ASSERT_EQ(view().step(), 1);
        if (c.profile.chipName == "Old Atom")
            test::saveCapture(controller->window(),
                              QStringLiteral("onboarding-2-hardware-without-local-model"));
        // Only a machine with a card has the switch, and one click turns it on. Old Atom therefore
        // ends with local.fast and false, Laptop with local.llm.qwen3-4b and true.
        if (c.card) view().downloadSwitch()->click();
        view().nextButton()->click();
        view().finishButton()->click();
        EXPECT_EQ(outcome, std::make_pair(c.recommended, c.card));
    }
}

// The hardware step promises only what this machine does: the pairs the on-device translator
// has installed, and for English↔Chinese the local model or a cloud service.
TEST_F(OnboardingTest, theHardwareStepSaysWhatTheOnDeviceTranslatorCoversHere) {
    // A pair with both directions is joined by ⇄, and a direction without its reverse keeps a
    // plain arrow. Of the three directions in the second list, the first two become one entry and
    // fr to es stays on its own.
    const std::vector<SystemLanguageDirection> spanish = {{"en", "es"}, {"es", "en"}};
    const std::vector<SystemLanguageDirection> chinese = {{"en", "zh"}, {"zh", "en"}, {"fr", "es"}};
    struct Case {
        const char* name;
        HardwareProfile profile;
        std::vector<SystemLanguageDirection> onDevice;
        QString pairs;
        std::optional<QString> chinese; // absent: no such line
    };
    // What decides between these lines is whether a model can be offered, not the instructions
    // alone. Tiny has the instructions, but no model fits into its 4 GB, so it gets the cloud line
    // just as Old Atom does.
    const QString withModel = QStringLiteral("英中互译需要本地大模型（下方可选下载）或云端服务");
    const QString cloudOnly = QStringLiteral("英中互译需要云端服务（本机不能运行本地大模型）");
    const std::vector<Case> cases = {
        {"spanish", machine("Laptop", 16, true), spanish,
         QStringLiteral("本地极速翻译（离线）：英语 ⇄ 西班牙语"), withModel},
        {"old", machine("Old Atom", 16, false), spanish,
         QStringLiteral("本地极速翻译（离线）：英语 ⇄ 西班牙语"), cloudOnly},
        {"none",
         machine("Tiny", 4, true),
         {},
         QStringLiteral("本地极速翻译：本机尚未安装任何语言对"),
         cloudOnly},
        {"chinese", machine("Laptop", 16, true), chinese,
         QStringLiteral("本地极速翻译（离线）：英语 ⇄ 中文、法语 → 西班牙语"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.profile, false, c.onDevice);
        view().agreement()->click();
        view().nextButton()->click();
        EXPECT_EQ(view().onDeviceLine()->text(), c.pairs);
        const auto labels = view().findChildren<QLabel*>();
        // The page must not say that nothing needs to be downloaded, since translating between
        // English and Chinese can take a model.
        EXPECT_FALSE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return l->text().contains(QStringLiteral("无需下载任何东西"));
        }));
        // The step only tells: no button on it leads anywhere (the switch is a check box).
        EXPECT_EQ(currentStep()->findChildren<QPushButton*>().size(), 0);
        // An ASSERT, because the line is read through this pointer further down. When the
        // translator covers English and Chinese itself there is no line, and the case ends after
        // this check.
        ASSERT_EQ(view().chineseLine() != nullptr, c.chinese.has_value());
        if (!c.chinese) continue;
        EXPECT_EQ(view().chineseLine()->text(), *c.chinese);
        // The name is a plain character pointer; without the conversion == would compare
        // addresses, not text.
        if (std::string(c.name) == "old")
            test::saveCapture(controller->window(),
                              QStringLiteral("onboarding-2-hardware-cloud-only"));
    }
}

// On this machine: the pairs are the ones Apertium has installed.
TEST_F(OnboardingTest, theHardwareStepListsThisMachinesInstalledPairs) {
    // What is installed differs from machine to machine, so both answers are accepted. The
    // expected text is made with directionsText() itself: the test shows that the translator's
    // real directions reach the page, while the exact wording is pinned by the fixed lists in the
    // test before it.
    const auto installed = platform::ApertiumTranslator().installedDirections();
    open(machine("Laptop", 16, true), false, installed);
    view().agreement()->click();
    view().nextButton()->click();
    if (installed.empty()) {
        EXPECT_EQ(view().onDeviceLine()->text(),
                  QStringLiteral("本地极速翻译：本机尚未安装任何语言对"));
    } else {
        EXPECT_EQ(view().onDeviceLine()->text(), QStringLiteral("本地极速翻译（离线）：") +
                                                     OnboardingView::directionsText(installed));
    }
    test::expectLooksRight(*controller->window());
    test::saveCapture(controller->window(), QStringLiteral("onboarding-2-hardware-this-machine"));
}

TEST_F(OnboardingTest, underWaylandTheAccessStepSaysWhatDoesNotWorkAndWhatToBind) {
    // The session type is passed in, so the Wayland page can be checked on an X11 display.
    open({"Laptop", 16, true}, true);
    agreeAndGoToTheEnd();
    EXPECT_EQ(view().accessStatus()->text(),
              QStringLiteral("Wayland 会话：划词翻译与全局快捷键不可用"));
    auto* command = view().findChild<QLineEdit*>(QStringLiteral("selectionCommand"));
    ASSERT_NE(command, nullptr);
    // The command is meant to be bound to a key outside the program, so the bus name, the object
    // path and the method are compared letter for letter.
    EXPECT_EQ(command->text(),
              QStringLiteral("gdbus call --session --dest org.quillora.Quillora --object-path "
                             "/org/quillora/Quillora --method "
                             "org.quillora.Quillora.Commands.TranslateClipboard"));
    test::saveCapture(controller->window(), QStringLiteral("onboarding-3-access-wayland"));
    view().findChild<QPushButton*>(QStringLiteral("copySelectionCommand"))->click();
    // Compared with the whole text of the field, so a copy of only the visible part would fail.
    EXPECT_TRUE(pumpUntil([&] { return clipboard->text() == command->text().toStdString(); }));
}

TEST_F(OnboardingTest, closingTheWindowFinishesNothingAndShowingAgainDoesNothing) {
    open({"Laptop", 16, true});
    view().agreement()->click();
    controller->window()->close();
    // Closing counts as no answer, even with the agreement ticked.
    EXPECT_FALSE(outcome);
    // Finishing leaves the controller with a null window. Closing only hides it, and a later
    // show() on the same controller leaves it hidden.
    ASSERT_NE(controller->window(), nullptr) << "kept";
    controller->show();
    pumpUntil([] { return false; }, 100ms);
    EXPECT_FALSE(controller->window()->isVisible()) << "not shown again in this run";
}

// On a fresh profile: onboarding shows, and finishing it with the download switched on fetches
// the recommended model from the model hub in the background and installs it.
TEST_F(OnboardingTest, aFreshProfileFinishesWithTheRecommendedModelDownloadedAndInstalled) {
    // The model recommended for the 16 GB machine below. If the recommendation changes, this
    // identifier has to follow, because the hub serves this one repository.
    const ModelSpec model = *ModelCatalog::model("local.llm.qwen3-4b");
    test::HubTestServer hub(*model.repoID);
    hub.addFile(test::HubFile::plain("config.json", R"({"model_type":"qwen3"})"));
    hub.addFile(test::HubFile::plain("tokenizer.json", std::string(1500, 't')));
    hub.addFile(test::HubFile::stored("model.safetensors", test::pseudoRandomBytes(300000, 9)));
    test::TempDir dir{"quillora-onboarding"};
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    app::ModelDownloadManager::Options options;
    options.modelsDirectory = dir / "Models";
    // Both endpoints lead to the same hub, so the order in which they are tried makes no
    // difference here.
    options.baseAddresses = {{ModelHubEndpoint::huggingFace, hub.baseURL()},
                             {ModelHubEndpoint::mirror, hub.baseURL()}};
    options.preferMirror = [] { return false; };
    app::ModelDownloadManager downloads(std::move(options));
    app::ModelInstallStore installs(defaults, downloads, NotificationHub::shared());
    // Gets the download manager as well. The flow is handed the settings, the controller and this
    // object, so the download it starts has to go through here.
    app::LocalModelEngines models(settings, installs, &downloads);

    // Built without open(), because here the flow decides whether the window is shown and receives
    // the result. outcome is not connected and stays empty.
    controller = std::make_unique<OnboardingWindowController>(
        OnboardingWindowController::Dependencies{[] {
                                                     return HardwareProfile{"Laptop", 16, true};
                                                 },
                                                 [] { return false; },
                                                 &clipboard->writer,
                                                 {}});
    app::OnboardingFlow flow(settings, *controller, models);
    int mainWindowShown = 0;
    // A count, not a flag, so that a second request for the main window would be noticed.
    QObject::connect(&flow, &app::OnboardingFlow::mainWindowRequested, [&] { ++mainWindowShown; });

    // startIfNeeded() depends on this setting; were it already true, no window would appear and
    // the steps below would have nothing to click.
    ASSERT_FALSE(settings.hasCompletedOnboarding());
    flow.startIfNeeded();
    ASSERT_NE(controller->window(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }));
    view().agreement()->click();
    view().nextButton()->click();
    view().downloadSwitch()->click();
    view().nextButton()->click();
    view().finishButton()->click();

    // These hold as soon as the click returns: the settings are written and the main window is
    // requested without waiting for the download.
    EXPECT_TRUE(settings.hasCompletedOnboarding());
    EXPECT_EQ(settings.preferredLocalModelID(), model.id);
    EXPECT_EQ(mainWindowShown, 1);
    ASSERT_TRUE(pumpUntil([&] { return installs.isInstalled(model.id); }, 20s))
        << "the background download installs the model";
    // The identifier was stored before its files existed. Now that they are installed, the stored
    // choice is also a ready model.
    EXPECT_EQ(models.preferredReadyModel()->id, model.id);
    EXPECT_EQ(settings.defaultEngineID(), "local.fast") << "the default engine is not changed";

    // Done once: the next start shows nothing.
    controller = std::make_unique<OnboardingWindowController>(
        OnboardingWindowController::Dependencies{[] {
                                                     return HardwareProfile{"Laptop", 16, true};
                                                 },
                                                 [] { return false; },
                                                 &clipboard->writer,
                                                 {}});
    app::OnboardingFlow again(settings, *controller, models);
    // Uses the same settings as the first flow, where onboarding is marked as done. A controller
    // that has not shown anything has no window, so null means that this start left it alone.
    again.startIfNeeded();
    EXPECT_EQ(controller->window(), nullptr);
}

// Calls complete() directly with the two values that the finished signal carries, so no window or
// click is needed.
TEST_F(OnboardingTest, finishingRecordsButSkipsWhatDoesNotApply) {
    test::TempDir dir{"quillora-onboarding-skips"};
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    app::ModelDownloadManager::Options options;
    // No hub address is given, since neither call below may lead to a download.
    options.modelsDirectory = dir / "Models";
    app::ModelDownloadManager downloads(std::move(options));
    app::ModelInstallStore installs(defaults, downloads, NotificationHub::shared());
    app::LocalModelEngines models(settings, installs, &downloads);
    // Empty callbacks are enough here, because the controller is not shown and so has no machine
    // or session to describe.
    controller =
        std::make_unique<OnboardingWindowController>(OnboardingWindowController::Dependencies{});
    app::OnboardingFlow flow(settings, *controller, models);

    // No model suits the machine: onboarding is done and the identifier is stored as given.
    flow.complete("local.fast", false);
    EXPECT_TRUE(settings.hasCompletedOnboarding());
    EXPECT_EQ(settings.preferredLocalModelID(), "local.fast");

    // Privacy mode: the download is not even asked for.
    settings.setPrivacyMode(true);
    // The flag asks for a download, so privacy mode is what holds it back. The choice itself is
    // still stored, and it replaces the identifier from the first call.
    flow.complete("local.llm.qwen3-1.7b", true);
    EXPECT_EQ(settings.preferredLocalModelID(), "local.llm.qwen3-1.7b");
    EXPECT_FALSE(downloads.isDownloading("local.llm.qwen3-1.7b"));
}

} // namespace
