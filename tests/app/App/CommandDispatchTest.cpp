// Every tray-menu command, chosen in the menu and called as its method on the session bus,
// reaching its use case; the hot-key actions over the bus, those with no window of their own yet
// saying so; the privacy report; speaking the selection.

#include "app/App/CommandDispatch.hpp"
#include "app/App/AppContainer.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/PrivacyReport.hpp"
#include "app/App/ScreenshotOCR.hpp"
#include "app/App/URLSchemeHandler.hpp"
#include "app/App/URLSchemeRoute.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/Platform/Screenshot/ScreenshotSelectionController.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "app/UI/Reader/ReaderViewModel.hpp"
#include "app/UI/Reader/ReaderWindowController.hpp"
#include "core/Models/TranslationModeSwitch.hpp"
#include "platform/x11/SystemClipboard.hpp"

#include "app/App/DBusCommands.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/App/SingleInstance.hpp"
#include "app/Platform/Screenshot/SelectionView.hpp"
#include "app/Platform/SpeechService.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/Main/MainPanel.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/Settings/SettingsRootView.hpp"
#include "app/UI/Settings/SettingsWindowController.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Paths.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/UrlCatcher.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/RawBusClient.hpp"
#include "tests/support/TempDir.hpp"

#include <QKeyEvent>
#include <QTextEdit>
#include <QToolButton>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace quillora;
using app::AppContainer;
using app::DBusCommands;
using app::SingleInstance;
using app::StatusItemController;
using quillora::test::pumpUntil;
using quillora::test::UrlCatcher;
using Command = StatusItemController::Command;

namespace {

// Records each text with its language in call order instead of speaking it. The language stays
// optional, so a test can tell "none given" from a named one.
class RecordingSpeech : public app::SpeechService {
public:
    void speak(const std::string& text, const std::optional<std::string>& language) override {
        spoken.emplace_back(text, language);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> spoken;
};

// Hidden windows are passed over, so a window that was closed but still exists counts as gone. The
// null result is what the waits in this file poll on, and what the closing helpers treat as
// nothing to do.
QWidget* visibleTopLevel(const char* objectName) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(objectName) && widget->isVisible()) return widget;
    }
    return nullptr;
}

// Gives each test a newly built container on the session bus, also set as the shared one for code
// that looks it up there. Much of what it touches is process-wide (the guard, the speech service,
// the address handler, the top-level widgets), so TearDown has to put these back by hand.
class CommandDispatchTest : public test::SessionBusTestSuite {
protected:
    void SetUp() override {
        SessionBusTestSuite::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // container would be built for a test that does not run.
        if (IsSkipped()) return;
        // Files left by an earlier test must be gone before the container is built and
        // bootstrapped, or that state could be read back.
        std::filesystem::remove_all(Paths::applicationSupportDir());
        QCoreApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));
        // Installed before the container exists and released after it is destroyed, so work handed
        // to the main thread has a dispatcher for the container's whole life.
        dispatcher = std::make_unique<ScopedMainThread>(
            std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
        AppContainer::Dependencies d;
        // A plain pointer to a member of the fixture: the store must outlive the container, which
        // holds because TearDown resets the container while the members still exist.
        d.defaults = &defaults;
        d.secrets = std::make_shared<InMemorySecretStore>();
        container = std::make_unique<AppContainer>(d);
        AppContainer::setShared(container.get());
        container->bootstrap();
        // Addresses opened with this scheme go to the catcher's "open" slot instead of a browser.
        // Qt keeps the handler for the whole process and holds a pointer to the catcher, so it
        // must be unset before the fixture is destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // A message box left open would still be among the top-level widgets in the next test,
        // where a search by object name could find it.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget)) widget->close();
        }
        // The order matters. The handlers inside the instance call into the container, so the
        // instance goes first; the shared pointer is cleared before the object it points to is
        // destroyed; the dispatcher goes last.
        instance.reset();
        AppContainer::setShared(nullptr);
        container.reset();
        dispatcher.reset();
        // The guard is one object for the whole process, so a test that ends in privacy mode would
        // otherwise pass that mode on to the next. The same holds for the recording speech service
        // cleared below.
        PrivacyGuard::shared().setPrivacyMode(false);
        app::SpeechService::setShared(nullptr);
    }

    // Owns the program's bus name in this process, as the running program does.
    void claimBusName() {
        instance = std::make_unique<SingleInstance>(nullptr);
        // A failed assertion here only leaves this helper, with no handlers set; the calling test
        // runs on, and its bus calls then fail on their own.
        ASSERT_EQ(instance->claim({}), SingleInstance::Role::first);
        DBusCommands::Handlers handlers;
        // Both handlers lead into the same command dispatch that other tests call directly, so a
        // test over the bus differs only in how the command arrives.
        handlers.onCommand = [this](Command c) { container->commands().handle(c); };
        handlers.onHotkey = [this](HotkeyAction a) { container->commands().handle(a); };
        instance->commands().setHandlers(handlers);
    }

    // Calls a method of the program from a connection of its own, as another process would.
    void callOverBus(std::string_view rawName) {
        QDBusConnection caller =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
        ASSERT_TRUE(caller.isConnected());
        QDBusMessage call = QDBusMessage::createMethodCall(
            SingleInstance::serviceName, SingleInstance::objectPath, DBusCommands::interfaceName,
            DBusCommands::methodName(rawName));
        // The call is asynchronous and this thread goes on handling events while it waits, because
        // opening windows and changing settings is this thread's work. An error reply, for
        // instance for an unknown method, fails the test with the bus's own message.
        QDBusPendingCall pending = caller.asyncCall(call, 5000);
        ASSERT_TRUE(pumpUntil([&] { return pending.isFinished(); }, std::chrono::seconds(5)));
        EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
    }

public:
    // Public because the functions in CommandCase get the fixture from outside and use its
    // members. The directory is declared before the defaults, whose initializer builds its file
    // path from it.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    std::unique_ptr<ScopedMainThread> dispatcher;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<SingleInstance> instance;
    UrlCatcher urls;
};

// One command with its preparation and its check. Each case runs twice in the same container,
// first from the menu and then over the bus, so the preparation also has to undo what the first
// run left: a window opened from the menu is closed again, or the second check would find it
// already there.
struct CommandCase {
    Command command;
    // Puts the program into the state before the command.
    std::function<void(CommandDispatchTest&, AppContainer&)> before;
    // Whether the use case was reached, with what the log said.
    std::function<bool(AppContainer&, const UrlCatcher&, const std::string& log)> reached;
};

bool mainWindowShown(AppContainer& c, const UrlCatcher&, const std::string&) {
    return pumpUntil([&] { return c.mainWindow().window().isShown(); });
}

// The region selection opened; it is closed again with Escape.
bool selectionOpened(AppContainer& c, const UrlCatcher&, const std::string&) {
    // A busy machine can take a while to picture the screen and map the overlay.
    if (!pumpUntil([&] { return c.screenshotSelection().isOpen(); }, std::chrono::seconds(10)))
        return false;
    // The key goes straight to the overlay, so the overlay needs no keyboard focus. sendEvent
    // returns only after the event is handled, so the next line can ask at once whether the
    // selection closed.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(c.screenshotSelection().overlay(), &escape);
    return !c.screenshotSelection().isOpen();
}

// The image file chooser opened (nothing on the clipboard names an image); it is cancelled.
bool imageChooserOpened(AppContainer&, const UrlCatcher&, const std::string&) {
    // Assigned inside the condition, so the chooser that ended the wait is the one closed below.
    // It must not stay open: the next search by this name would find it and pass without a new
    // one.
    QWidget* chooser = nullptr;
    if (!pumpUntil([&] { return (chooser = visibleTopLevel("imageFileChooser")) != nullptr; },
                   std::chrono::seconds(10)))
        return false;
    chooser->close();
    return true;
}

// Builds the check for a window known by its object name. Only the pointer is captured, so the
// name must outlive the returned function, as a string literal does.
auto windowShown(const char* objectName) {
    return [objectName](AppContainer&, const UrlCatcher&, const std::string&) {
        return pumpUntil([objectName] { return visibleTopLevel(objectName) != nullptr; });
    };
}
auto closeTopLevel(const char* objectName) {
    return [objectName](CommandDispatchTest&, AppContainer&) {
        // On the first run there may be no such window yet, and then there is nothing to close.
        if (QWidget* window = visibleTopLevel(objectName)) window->close();
    };
}

auto closeMainWindow = [](CommandDispatchTest&, AppContainer& c) {
    c.mainWindow().window().close();
};
// For commands whose check cleans up after itself, such as the selection closed with Escape, or
// which start from the state the row before them left.
auto nothing = [](CommandDispatchTest&, AppContainer&) {};

// The rows build on one another, since they share one container and its settings. The privacy row
// prepares nothing and expects the engine "local.fast", which the fast row before it has set;
// moving these rows apart changes what that check starts from.
std::vector<CommandCase> commandCases() {
    return {
        {Command::mainWindow, closeMainWindow, mainWindowShown},
        {Command::translateClipboard,
         [](CommandDispatchTest&, AppContainer& c) {
             c.mainWindow().window().close();
             // With this style the translation goes to the main window, where the check can read
             // the text from the input.
             c.settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::fullWindow);
             c.systemClipboard().writeText("words from the clipboard");
         },
         [](AppContainer& c, const UrlCatcher&, const std::string&) {
             // Two waits, as the window and its text arrive separately: the clipboard is read on
             // another thread. The view is looked up only once the window is shown.
             if (!pumpUntil([&] { return c.mainWindow().window().isShown(); })) return false;
             auto* view = c.mainWindow().window().panel()->findChild<app::MainTranslateView*>();
             return view && pumpUntil([&] { return view->input() == "words from the clipboard"; });
         }},
        {Command::screenshot, nothing, selectionOpened},
        {Command::input, closeMainWindow, mainWindowShown},
        {Command::reader, closeTopLevel("readerWindow"), windowShown("readerWindow")},
        {Command::history, closeTopLevel("historyWindow"), windowShown("historyWindow")},
        {Command::vocabulary, closeTopLevel("vocabularyWindow"), windowShown("vocabularyWindow")},
        {Command::modelMarket, closeTopLevel("modelMarketWindow"),
         windowShown("modelMarketWindow")},
        {Command::settings,
         [](CommandDispatchTest&, AppContainer&) {
             if (QWidget* window = visibleTopLevel("settingsWindow")) window->close();
         },
         [](AppContainer& c, const UrlCatcher&, const std::string&) {
             // Comparing the pointers proves that the visible window is the container's own and
             // not a second one with the same object name.
             return pumpUntil([] { return visibleTopLevel("settingsWindow") != nullptr; }) &&
                    visibleTopLevel("settingsWindow") == c.settingsWindow().window();
         }},
        {Command::about,
         [](CommandDispatchTest&, AppContainer&) {
             if (QWidget* box = visibleTopLevel("aboutPanel")) box->close();
         },
         [](AppContainer&, const UrlCatcher&, const std::string&) {
             return pumpUntil([] { return visibleTopLevel("aboutPanel") != nullptr; });
         }},
        {Command::setModeFast,
         [](CommandDispatchTest&, AppContainer& c) {
             // Starts from the opposite of what fast mode means, privacy on and a cloud engine
             // chosen, so the command has to change both.
             c.settings().setPrivacyMode(true);
             c.settings().setDefaultEngineID("cloud.deepl");
         },
         [](AppContainer& c, const UrlCatcher&, const std::string&) {
             // The setting and the process-wide guard are separate states, and a mode change has
             // to reach both.
             return !c.settings().privacyMode() && c.settings().defaultEngineID() == "local.fast" &&
                    !PrivacyGuard::shared().isPrivacyMode();
         }},
        {Command::setModePrivacy, nothing,
         [](AppContainer& c, const UrlCatcher&, const std::string&) {
             return c.settings().privacyMode() && c.settings().defaultEngineID() == "local.fast" &&
                    PrivacyGuard::shared().isPrivacyMode();
         }},
        {Command::setModePro,
         [](CommandDispatchTest&, AppContainer& c) {
             // Privacy mode is on at the start, so the command also has to turn it off. A cloud
             // engine must be enabled first: with none, choosing professional mode opens the
             // settings window and the mode stays as it was.
             c.settings().setPrivacyMode(true);
             c.engineManager().setEnabled("cloud.deepl", true);
         },
         [](AppContainer& c, const UrlCatcher&, const std::string&) {
             return !c.settings().privacyMode() &&
                    c.settings().defaultEngineID() == "cloud.deepl" &&
                    c.modes().currentTranslationMode() == TranslationMode::pro;
         }},
        {Command::privacyReport,
         [](CommandDispatchTest&, AppContainer&) {
             if (QWidget* box = visibleTopLevel("privacyReport")) box->close();
         },
         [](AppContainer&, const UrlCatcher&, const std::string&) {
             return pumpUntil([] { return visibleTopLevel("privacyReport") != nullptr; });
         }},
        {Command::help, [](CommandDispatchTest& t, AppContainer&) { t.urls.opened.clear(); },
         [](AppContainer&, const UrlCatcher& urls, const std::string&) {
             // Compares the whole list, so opening the page twice fails as well. The list is
             // cleared before each run, or the address opened from the menu would still be there
             // in the bus run.
             return urls.opened == std::vector<QString>{
                                       QStringLiteral("https://quillora.app/?v=" QUILLORA_VERSION)};
         }},
    };
}

} // namespace

TEST_F(CommandDispatchTest, everyTrayCommandReachesItsUseCaseFromTheMenuAndOverTheBus) {
    claimBusName();
    const auto cases = commandCases();
    // A set drops repeats, so its size counts distinct commands. A table with the reader listed
    // twice and the history missing would have the right number of rows but come out one short
    // here.
    std::set<Command> covered;
    for (const CommandCase& c : cases)
        covered.insert(c.command);
    ASSERT_EQ(covered.size(), StatusItemController::allCommands.size())
        << "every command has a case";

    for (const CommandCase& c : cases) {
        const std::string name(toRaw(c.command));
        {
            c.before(*this, *container);
            // Capturing starts after the preparation, so lines logged while setting up do not
            // count. Each of the two blocks has its own capture, which keeps the menu's lines out
            // of the bus check.
            test::ScopedLogCapture log;
            container->statusItem()->commandItem(c.command)->trigger();
            EXPECT_TRUE(c.reached(*container, urls, log.sink().allText()))
                << "menu: " << name << "\n"
                << log.sink().allText();
        }
        {
            c.before(*this, *container);
            test::ScopedLogCapture log;
            callOverBus(name);
            EXPECT_TRUE(c.reached(*container, urls, log.sink().allText()))
                << "bus: " << name << "\n"
                << log.sink().allText();
            // This line, "bus command:" followed by the raw name, shows that the command came in
            // over the bus and under the right name, which the state of the windows alone cannot
            // tell.
            EXPECT_NE(log.sink().allText().find("总线命令：" + name), std::string::npos);
        }
    }
}

TEST_F(CommandDispatchTest, everyCommandAndHotKeyActionHasItsBusMethod) {
    claimBusName();
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        SingleInstance::serviceName, SingleInstance::objectPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QDBusConnection caller =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    QDBusPendingCall pending = caller.asyncCall(introspect, 5000);
    ASSERT_TRUE(pumpUntil([&] { return pending.isFinished(); }, std::chrono::seconds(5)));
    // An error reply carries no such XML and an empty one has no argument 0; value(0) then gives
    // an invalid variant and an empty string instead of reading out of range, and the assertion
    // below reports it.
    const QString xml = pending.reply().arguments().value(0).toString();
    ASSERT_TRUE(xml.contains(QLatin1String(DBusCommands::interfaceName))) << xml.toStdString();
    std::vector<std::string> names;
    // The names come from the lists the program itself uses, so a command or action added there is
    // checked here without a change to this test. Only "quit" is added by hand.
    for (Command c : StatusItemController::allCommands)
        names.emplace_back(toRaw(c));
    for (HotkeyAction a : allHotkeyActions)
        names.emplace_back(toRaw(a));
    names.emplace_back("quit");
    for (const std::string& name : names) {
        // The closing quote belongs to the pattern, so the whole name has to match: a method whose
        // name merely begins with the one sought does not count.
        const QString method =
            QStringLiteral("<method name=\"%1\"").arg(DBusCommands::methodName(name));
        EXPECT_TRUE(xml.contains(method)) << name;
    }
}

TEST_F(CommandDispatchTest, hotKeyActionsOverTheBusReachTheirUseCases) {
    claimBusName();
    {
        test::ScopedLogCapture log;
        // Toggled on and off again, which shows both directions and leaves privacy mode off for
        // the steps below. No wait follows the call: the setting must already have changed when
        // callOverBus returns.
        callOverBus("togglePrivacyMode");
        EXPECT_TRUE(container->settings().privacyMode());
        callOverBus("togglePrivacyMode");
        EXPECT_FALSE(container->settings().privacyMode());
        EXPECT_FALSE(PrivacyGuard::shared().isPrivacyMode());
    }
    // The main-window action shows the window, twice in a row too: it never hides it.
    callOverBus("toggleMainWindow");
    callOverBus("toggleMainWindow");
    EXPECT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }));

    // Both actions open the same region selection. selectionOpened closes it again, so the second
    // round cannot pass on the selection of the first.
    for (const char* action : {"translateScreenshot", "silentScreenshotOCR"}) {
        callOverBus(action);
        EXPECT_TRUE(selectionOpened(*container, urls, "")) << action;
    }
    // Text that names no image file, so the action has nothing to read from the clipboard and has
    // to ask for a file.
    container->systemClipboard().writeText("no image named here");
    callOverBus("ocrFinderImage");
    EXPECT_TRUE(imageChooserOpened(*container, urls, ""));

    // Image translation with no engine configured says what it needs.
    callOverBus("imageTranslate");
    QWidget* needsEngine = nullptr;
    EXPECT_TRUE(pumpUntil(
        [&] { return (needsEngine = visibleTopLevel("imageTranslationNoEngine")) != nullptr; },
        std::chrono::seconds(10)));
    // The wait above records a failure without ending the test, so the pointer can still be null
    // here.
    if (needsEngine) needsEngine->close();

    callOverBus("openReader");
    EXPECT_TRUE(pumpUntil([&] {
        // Asked anew in each round, because the controller and its window may not exist until the
        // reader is first opened.
        auto* reader = container->windows().readerWindow();
        return reader && reader->window() && reader->window()->isVisible();
    }));
}

TEST_F(CommandDispatchTest, theTrayTheBusAndEveryCallerShareOneSettingsWindow) {
    claimBusName();
    // Counts hidden windows too, unlike visibleTopLevel: a second settings window that was made
    // and then closed would still be noticed.
    auto settingsWindows = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("settingsWindow")) ++count;
        return count;
    };
    test::ScopedLogCapture log;
    container->statusItem()->commandItem(Command::settings)->trigger();
    ASSERT_TRUE(pumpUntil([] { return visibleTopLevel("settingsWindow") != nullptr; }));
    // Held across both closings, then compared and used again, so closing the settings window must
    // hide it and not delete it.
    QWidget* window = container->settingsWindow().window();
    // A page chosen here serves as the mark: a caller that built a new window or turned to a page
    // of its own would lose it.
    container->settingsWindow().rootView()->selectPage(app::SettingsPage::privacy);
    window->close();
    callOverBus("settings");
    ASSERT_TRUE(pumpUntil([] { return visibleTopLevel("settingsWindow") != nullptr; }));
    container->windows().openSettings();
    EXPECT_EQ(container->settingsWindow().window(), window);
    EXPECT_EQ(settingsWindows(), 1);
    EXPECT_EQ(container->settingsWindow().rootView()->page(), app::SettingsPage::privacy)
        << "every caller opens it as it was left";

    // Professional mode with no cloud service enabled opens the same window, also as it was
    // left: no caller turns it to another page.
    window->close();
    // The container is new and no cloud engine has been enabled, so professional mode cannot be
    // entered. The request ends in the settings window, and the mode must not become pro.
    container->statusItem()->modeItem(TranslationMode::pro)->trigger();
    ASSERT_TRUE(pumpUntil([] { return visibleTopLevel("settingsWindow") != nullptr; }));
    EXPECT_EQ(container->settingsWindow().rootView()->page(), app::SettingsPage::privacy);
    EXPECT_NE(container->modes().currentTranslationMode(), TranslationMode::pro);
    EXPECT_EQ(settingsWindows(), 1);
    // The phrase means "not provided yet". The capture covers the whole test, so none of the ways
    // used above to open the settings may have logged it.
    EXPECT_EQ(log.sink().allText().find("尚未提供"), std::string::npos) << log.sink().allText();
    window->close();
}

TEST_F(CommandDispatchTest, clipboardCommandWithOnlyWhiteSpaceLogsOnceAndOpensNothing) {
    // With this style a result would appear in the floating panel, so the end of the test checks
    // that panel as well as the main window.
    container->settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
    // The string itself is not empty; only without its white space is nothing left. A check for an
    // empty string alone would let it through to translation.
    container->systemClipboard().writeText("  \n\t ");
    test::ScopedLogCapture log;
    container->commands().handle(Command::translateClipboard);
    // The clipboard is read off the interface thread: its answer comes back a little later.
    const std::string line = "剪贴板为空，无可翻译文本";
    ASSERT_TRUE(pumpUntil([&] { return log.sink().allText().find(line) != std::string::npos; }))
        << log.sink().allText();
    // Each read posts its answer before its thread ends: once no thread runs and the posted
    // answers have run, a second line, had the command logged twice, would be there.
    ASSERT_TRUE(
        pumpUntil([] { return BackgroundThreads::running() == 0; }, std::chrono::seconds(20)));
    QCoreApplication::processEvents();
    const std::string text = log.sink().allText();
    // The second search starts right after the first match. That match is sure to exist, since the
    // wait above ended on it, so npos here means exactly one line.
    EXPECT_EQ(text.find(line, text.find(line) + line.size()), std::string::npos) << "one line only";
    EXPECT_FALSE(container->resultPanel().isOpen());
    EXPECT_FALSE(container->mainWindow().window().isShown());
}

TEST_F(CommandDispatchTest, privacyReportStatesTheWeekAndCopiesIt) {
    // The figures add up: 9 local, 2 cloud and 1 from the cache make 12. The local share is 9 of
    // 12, the 75% in the expected text. The count of blocked requests is no part of the week and
    // is passed on its own.
    TranslationMetrics::WeekSummary week;
    week.weekKey = "2026-W51";
    week.total = 12;
    week.localCount = 9;
    week.cloudCount = 2;
    week.cacheHits = 1;
    EXPECT_EQ(app::PrivacyReport::text(week, 1234),
              "翎澜 · 隐私周报（2026-W51）\n"
              "本周完成翻译 12 条：本地完成 9 条（75%），缓存即时命中 1 条，云端处理 2 条。\n"
              "隐私模式累计拦截 1234 次网络请求（可在断网状态自行验证）。\n"
              "以上统计全部在本机完成，不含任何原文内容，永不上传。");

    container->commands().handle(Command::privacyReport);
    // Looked up without a wait, so the box has to be visible when handle returns. The cast gives
    // null both for no window and for one that is no message box, and the assertion catches
    // either.
    auto* box = qobject_cast<QMessageBox*>(visibleTopLevel("privacyReport"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QString::fromUtf8("隐私周报"));
    const QString report = box->informativeText();
    // Compared only up to the opening bracket, as the week that follows depends on the day the
    // test runs.
    EXPECT_TRUE(report.startsWith(QString::fromUtf8("翎澜 · 隐私周报（"))) << report.toStdString();
    QAbstractButton* copy = nullptr;
    // The button is found by its label, which reads "copy". With exactly two buttons in the box,
    // the other one is left for closing it.
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QString::fromUtf8("复制")) copy = button;
    }
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(box->buttons().size(), 2);
    copy->click();
    // What is copied must be the report exactly as the box shows it, read back through the
    // program's own clipboard reader.
    EXPECT_TRUE(pumpUntil(
        [&] { return container->textCapture().clipboardText() == report.toStdString(); }));
}

TEST_F(CommandDispatchTest, speakingTheSelectionPassesTheSourceLanguageUnlessItIsAutomatic) {
    // The test keeps its own share of the object, so it can read what was recorded after handing
    // it to the program.
    auto speech = std::make_shared<RecordingSpeech>();
    app::SpeechService::setShared(speech);
    test::X11TestClient other;
    // Another client owns the primary selection and is made the active window, as when the user
    // marks text in another program. The white space around the word must be gone when the text is
    // spoken.
    other.ownPrimary("  konnichiwa \n");
    other.activate();

    // "auto" names no language, so the speech service has to receive none at all and not the word
    // itself.
    container->settings().setSourceLanguage("auto");
    container->commands().handle(HotkeyAction::speakSelection);
    ASSERT_TRUE(pumpUntil([&] { return speech->spoken.size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(speech->spoken[0].first, "konnichiwa");
    EXPECT_EQ(speech->spoken[0].second, std::nullopt);

    // The record is not cleared in between, so the second request is waited for as a count of 2
    // and read at index 1.
    container->settings().setSourceLanguage("ja");
    container->commands().handle(HotkeyAction::speakSelection);
    ASSERT_TRUE(pumpUntil([&] { return speech->spoken.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(speech->spoken[1].second, std::optional<std::string>("ja"));
}

TEST_F(CommandDispatchTest, quilloraAddressesTranslateOrOpenTheReaderAndOthersAreIgnored) {
    container->settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::fullWindow);
    struct Case {
        const char* address;
        // The text the main window receives, or empty for none.
        std::string translated;
        // The reader's log line, or empty when the reader must not open.
        std::string reader;
        // What waits in the reader's input afterwards.
        std::string proposed;
    };
    // The rows share one reader, whose input carries over from row to row: the last address
    // proposes nothing, so "Some paragraph" from the row before must still be there. In the first
    // row %0A decodes to a line break, which is missing from the expected text, so the text is
    // trimmed on its way.
    const std::vector<Case> cases = {
        {"quillora://translate?text=Hello%20world%0A", "Hello world", "", ""},
        {"quillora:?text=%E4%BD%A0%E5%A5%BD", "你好", "", ""}, // no host
        {"quillora://translate?text=", "", "", ""},
        {"quillora://translate", "", "", ""},
        {"https://example.com/?text=hi", "", "", ""}, // another scheme
        {"not an address", "", "", ""},
        {"quillora://reader?url=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1", "", "文本 false，地址 true",
         "https://example.com/a?b=1"},
        {"quillora://reader?text=Some%20paragraph", "", "文本 true，地址 false", "Some paragraph"},
        {"quillora://reader?url=&text=Some%20paragraph", "", "文本 true，地址 false",
         "Some paragraph"},
        {"quillora://reader", "", "文本 false，地址 false", "Some paragraph"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // The main window is closed for each row, so one that is shown afterwards was opened by
        // this row's address. The reader is left open, and its log lines tell whether it was asked
        // for.
        container->mainWindow().window().close();
        test::ScopedLogCapture log;
        container->urlScheme().handleURL(c.address);
        // Read right after the call, so the reader's lines must have been logged before handleURL
        // returned.
        const std::string text = log.sink().allText();
        if (!c.translated.empty()) {
            ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }));
            auto* view =
                container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
            ASSERT_NE(view, nullptr);
            EXPECT_TRUE(pumpUntil([&] { return view->input() == c.translated; })) << view->input();
        } else {
            // Lets work that was posted run first; a window opened from there would otherwise be
            // missed by the check.
            QCoreApplication::processEvents();
            EXPECT_FALSE(container->mainWindow().window().isShown());
        }
        if (!c.reader.empty()) {
            EXPECT_NE(text.find("URL Scheme 打开阅读器"), std::string::npos) << text;
            // The two flags say whether a text and whether an address was given. For
            // "url=&text=Some%20paragraph" the empty address counts as none, so the line reads
            // text true, address false.
            EXPECT_NE(text.find("打开阅读器：" + c.reader), std::string::npos) << text;
            // Only proposed: the reader shows it in its input, nothing loaded.
            ASSERT_NE(container->windows().reader(), nullptr);
            EXPECT_TRUE(container->windows().readerWindow()->window()->isVisible());
            EXPECT_EQ(container->windows().reader()->input(), c.proposed);
            EXPECT_EQ(container->windows().reader()->phase(), app::ReaderViewModel::Phase::empty);
        } else {
            // A shorter phrase than above, contained in both of the reader's log lines, so neither
            // of them may be there.
            EXPECT_EQ(text.find("打开阅读器"), std::string::npos) << text;
        }
    }
}

// A hand-over passes over an address for a window already served after a look at its scheme
// and host alone: that look must place every address where reading it in full sends it,
// however its host is spelt.
TEST(URLSchemeRoute, theQuickLookPlacesAnAddressInTheWindowParsingSendsItTo) {
    using Kind = app::URLSchemeRoute::Kind;
    struct Case {
        const char* address;
        Kind window;
    };
    // The rows marked ignored include hosts that would look right if they were repaired:
    // "%72eader" would decode to "reader", yet the address is refused and not decoded. Differences
    // in case, width or invisible characters still name the reader, while a different letter or a
    // trailing dot makes another host, which goes to the main window.
    const std::vector<Case> cases = {
        {"quillora://reader?text=a", Kind::openReader},
        {"QUILLORA://READER?text=a", Kind::openReader},
        {"quillora://ＲＥＡＤＥＲ?text=a", Kind::openReader},                // full-width
        {"quillora://ｒｅａｄｅｒ?url=https%3A%2F%2Fa.b", Kind::openReader}, // full-width
        {"quillora://re\u00ADader?text=a", Kind::openReader},                // soft hyphen
        {"quillora://rea\u200Bder?text=a", Kind::openReader},                // zero-width space
        {"quillora://u:p@Reader:8080/x?text=a", Kind::openReader},
        {"quillora://reader#part", Kind::openReader},
        {"quillora://reader.?text=a", Kind::propose},        // a trailing dot is another host
        {"quillora://ｒｅａｄｅｒ。?text=a", Kind::propose}, // so is an ideographic one
        {"quillora://r\u00E9ader?text=a", Kind::propose},    // IDNA: xn--rader-bsa
        {"quillora://xn--rader-bsa?text=a", Kind::propose},
        {"quillora://translate?text=a", Kind::propose},
        {"quillora:reader?text=a", Kind::propose}, // a path, no host
        {"quillora:?text=a", Kind::propose},
        {"quillora://?text=a", Kind::propose},
        {"quillora://%72eader?text=a", Kind::ignored}, // no percent-encoding in a host
        {"quillora://READER%2E?text=a", Kind::ignored},
        {"quillora://reader:port?text=a", Kind::ignored},
        {"quillora://rea der?text=a", Kind::ignored},
        {"https://reader?text=a", Kind::ignored},
        {"reader?text=a", Kind::ignored},
        {"", Kind::ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Both functions are held to the same expected value, so they also have to agree with each
        // other on each row.
        EXPECT_EQ(app::URLSchemeRoute::parse(c.address).kind, c.window);
        EXPECT_EQ(app::URLSchemeRoute::windowOf(c.address), c.window);
    }
    // An address it cannot take for what follows the host may still be placed: reading it in
    // full then ignores it.
    EXPECT_EQ(app::URLSchemeRoute::parse("quillora://reader?text=a b").kind, Kind::ignored);
    EXPECT_EQ(app::URLSchemeRoute::windowOf("quillora://reader?text=a b"), Kind::openReader);
}

// A later start that hands over several addresses: each reaches its window, in the order
// given. Of several for the same window only the last one the scheme takes is delivered, as
// each would replace the one before unseen.
TEST_F(CommandDispatchTest, aHandOverDeliversItsAddressesInOrderTheLastOneForEachWindow) {
    container->settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::fullWindow);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string translated; // what the main window's input holds
        std::string reader;     // what the reader's input holds
        bool readerFirst;       // the reader came up before the main window
    };
    // In the second case the main window gets "one", "two" and an empty text. The empty one is not
    // taken, so "two" is the last that counts; the reader gets "zero" and then "three". Of the two
    // that remain, "two" stands before "three" in the arguments, so the main window comes up first
    // and readerFirst is false.
    const std::vector<Case> cases = {
        {"theReaderThenTheMainWindow",
         {"quillora://reader?text=first", "quillora://translate?text=second", "/not/an/address"},
         "second",
         "first",
         true},
        {"severalForEachWindow",
         {"quillora://translate?text=one", "quillora://reader?text=zero",
          "quillora://translate?text=two", "QUILLORA://Reader?text=three",
          "quillora://translate?text="},
         "two",
         "three",
         false},
        // Full-width letters name the reader as "reader" does.
        {"aFullWidthReaderHostThenTheMainWindow",
         {"quillora://ＲＥＡＤＥＲ?text=a", "quillora://translate?text=b"},
         "b",
         "a",
         true},
    };
    // The order in which the two windows come up.
    std::vector<QObject*> shown;
    // Installed on the application, the filter sees the events of its widgets too. Child widgets
    // also get Show events, so only windows are recorded; the check for a widget has to come
    // before the cast. Returning false lets each event go on to its receiver.
    struct ShowOrder : QObject {
        std::vector<QObject*>* shown;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->isWindow())
                shown->push_back(watched);
            return false;
        }
    } showOrder;
    // showOrder is declared after the list it points to and so is destroyed before it. Qt drops a
    // filter that is destroyed, so an assertion that ends the test early leaves no filter writing
    // to a dead list.
    showOrder.shown = &shown;
    qApp->installEventFilter(&showOrder);
    // Null until the reader has first been opened; the waits below ask again in each round instead
    // of keeping a pointer.
    const auto readerWindow = [&]() -> QWidget* {
        auto* reader = container->windows().readerWindow();
        return reader ? reader->window() : nullptr;
    };
    const auto view = [&]() -> app::MainTranslateView* {
        QWidget* panel = container->mainWindow().window().panel();
        return panel ? panel->findChild<app::MainTranslateView*>() : nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        container->mainWindow().window().close();
        if (QWidget* reader = readerWindow()) reader->close();
        // Both windows must be hidden before the addresses are handed over, since a window that is
        // still visible gets no new Show event and would be missing from the order.
        ASSERT_TRUE(pumpUntil(
            [&] {
                return !container->mainWindow().window().isShown() &&
                       !(readerWindow() && readerWindow()->isVisible());
            },
            std::chrono::seconds(20)));
        // Emptied only after the wait, so nothing recorded in the round before or while closing
        // counts.
        shown.clear();
        // The list may hold arguments that are no address at all, such as the path in the first
        // case; they must not keep the others from arriving.
        container->urlScheme().handleArguments(c.arguments);
        // Both windows come up holding their texts.
        const bool arrived = pumpUntil(
            [&] {
                return container->mainWindow().window().isShown() && view() &&
                       view()->input() == c.translated && readerWindow() &&
                       readerWindow()->isVisible() && container->windows().reader() &&
                       container->windows().reader()->input() == c.reader;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(arrived) << "main window: "
                             << (view() ? view()->input() : std::string("(none)")) << ", reader: "
                             << (container->windows().reader()
                                     ? container->windows().reader()->input()
                                     : std::string("(none)"));
        // The place of a window's first Show event. A window never shown gives the length of the
        // list, which is why both places are checked against that length before they are compared.
        // With the reader at 0 and the main window at 1 the reader came first.
        const auto at = [&](QObject* window) {
            return std::find(shown.begin(), shown.end(), window) - shown.begin();
        };
        QWidget* mainWindow = container->mainWindow().window().panel()->window();
        ASSERT_LT(at(readerWindow()), static_cast<long>(shown.size()));
        ASSERT_LT(at(mainWindow), static_cast<long>(shown.size()));
        EXPECT_EQ(at(readerWindow()) < at(mainWindow), c.readerFirst);
    }
    qApp->removeEventFilter(&showOrder);
}

// Commands sent in a flood while the interface thread is busy, as another program could: one
// selection open (the newest), one box and one file question, however many came, also when
// more arrive while they are open.
TEST_F(CommandDispatchTest, aFloodOfCommandsOpensEachSelectionAndQuestionOnce) {
    claimBusName();
    container->systemClipboard().writeText("no image named here");
    const auto flood = [] {
        // The calls are sent from a thread of its own over a raw client, since the interface
        // thread waits in join and cannot handle any events for them.
        std::thread sender([] {
            test::RawBusClient client;
            std::vector<test::RawBusClient::Pending> calls;
            // 200 rounds of five methods make 1000 calls, all started before the first answer is
            // looked at.
            for (int i = 0; i < 200; ++i)
                for (const char* method :
                     {"Screenshot", "TranslateScreenshot", "SilentScreenshotOCR", "ImageTranslate",
                      "OcrFinderImage"})
                    calls.push_back(client.call(
                        SingleInstance::serviceName, SingleInstance::objectPath,
                        DBusCommands::interfaceName, method, {}, std::chrono::seconds(30)));
            client.flush();
            // Taken in by the intake before the interface thread turns again.
            std::size_t answered = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Up to five calls, as many as there are methods, may still be unanswered when the
            // interface thread is let go: 995 of the 1000 are enough. After 10 seconds the loop
            // ends without a failure, and the checks on the windows decide.
            while (answered < calls.size() - 5 && std::chrono::steady_clock::now() < deadline) {
                // Each round asks all the calls again without waiting, so the count has to start
                // from zero or answered calls would be added twice.
                answered = 0;
                for (auto& call : calls)
                    answered += call.answeredWithin(std::chrono::milliseconds(0)) ? 1 : 0;
            }
        });
        sender.join(); // the interface thread stands still meanwhile
    };
    // Goes through the top-level widgets of the whole process and leaves the choice to the given
    // test, which the three counters below supply.
    const auto count = [](auto isOne) {
        int n = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            n += isOne(widget) ? 1 : 0;
        return n;
    };
    const auto selections = [&] {
        return count([](QWidget* w) { return qobject_cast<app::SelectionView*>(w) != nullptr; });
    };
    // Counts hidden widgets as well, while visibleNamed takes only those on the screen. The file
    // question is held to this stricter count, so an extra chooser is found even if it was never
    // shown.
    const auto named = [&](const char* name) {
        return count([name](QWidget* w) { return w->objectName() == QLatin1String(name); });
    };
    const auto visibleNamed = [&](const char* name) {
        return count([name](QWidget* w) {
            return w->isVisible() && w->objectName() == QLatin1String(name);
        });
    };
    // Becomes null by itself when the overlay is deleted, so the second wave can compare with it
    // and look into it whether or not the old overlay still exists.
    QPointer<app::SelectionView> previousOverlay;
    for (int wave = 0; wave < 2; ++wave) {
        SCOPED_TRACE(wave);
        flood();
        // Each selection asked for replaces the one open: the second wave's newest is open,
        // and the one it replaced holds no picture of the screen any more.
        ASSERT_TRUE(pumpUntil(
            [&] {
                // In the first wave there is no previous overlay, so any open one will do. In the
                // second it has to be a different one, which shows that the selection was replaced
                // and not merely kept.
                const auto* open = container->screenshotSelection().overlay();
                return open && open != previousOverlay.data();
            },
            std::chrono::seconds(10)));
        if (wave == 1) {
            // Either the replaced overlay is already deleted or it has let go of its picture; both
            // are accepted.
            EXPECT_TRUE(!previousOverlay || previousOverlay->frozenScreen().isNull());
        }
        previousOverlay = container->screenshotSelection().overlay();
        // The box and the file question of the first wave are still open in the second, so there
        // these two waits end at once, and the settle time below is what gives an extra one the
        // chance to appear.
        ASSERT_TRUE(pumpUntil([&] { return visibleNamed("imageTranslationNoEngine") > 0; },
                              std::chrono::seconds(10)));
        ASSERT_TRUE(pumpUntil([&] { return visibleNamed("imageFileChooser") > 0; },
                              std::chrono::seconds(10)));
        // A second one would follow from commands merged on other threads, with no later
        // event ordered after it to wait for: a settle time, after the waits for the first.
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        // Nothing is closed between the waves, so after the second these counts cover 2000 calls:
        // each wave may replace the selection, but it must not add a second box or file question.
        EXPECT_EQ(selections(), 1);
        EXPECT_EQ(visibleNamed("imageTranslationNoEngine"), 1);
        EXPECT_EQ(named("imageFileChooser"), 1);
    }
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(container->screenshotSelection().overlay(), &escape);
    // The box and the file question stayed open through both waves. They are closed here, or a
    // later test that looks for these names could find them.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() &&
            (widget->objectName() == QLatin1String("imageFileChooser") ||
             widget->objectName() == QLatin1String("imageTranslationNoEngine")))
            widget->close();
    EXPECT_FALSE(container->screenshotSelection().isOpen());
}

// Another program's address keeps its outside origin in the main window: the reader button
// fetches it as an outside address, which never reaches this machine or the local network,
// until the user edits it and it becomes the user's own.
TEST_F(CommandDispatchTest, anAddressProposedToTheMainWindowStaysOutsideUntilTheUserEditsIt) {
    // A server on this very machine: its address is the kind that must be refused to outsiders,
    // and its request count shows whether anything got through.
    test::LoopbackServer server;
    std::string page = "<html><head><title>本机页面</title></head><body><article>";
    // Four long paragraphs, so that the page yields an article to read and the last wait can reach
    // the reading phase.
    for (int i = 0; i < 4; ++i)
        page += "<p>A paragraph of a page served on this machine, long enough to be kept as "
                "part of the article, number " +
                std::to_string(i) + ".</p>";
    server.on(
        "GET", "/page",
        test::Reply::text(200, page + "</article></body></html>", "text/html; charset=utf-8"));
    const std::string address = server.url("/page");
    // The address travels as the text of another address, so it is percent-encoded: its colons and
    // slashes become %3A and %2F and come out of the decoding as they were.
    container->urlScheme().handleURL(
        "quillora://translate?text=" +
        QUrl::toPercentEncoding(QString::fromStdString(address)).toStdString());

    ASSERT_TRUE(pumpUntil([&] { return container->mainWindow().window().isShown(); }));
    auto* view = container->mainWindow().window().panel()->findChild<app::MainTranslateView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return view->input() == address; })) << view->input();
    // The origin is kept beside the text, which is the same as if the user had typed it. The
    // reader button depends on this mark, as the two clicks below show.
    EXPECT_TRUE(view->inputIsFromOutside());

    view->readerButton()->click();
    // The reader may not exist before the click, so it is looked up in each round. The banner
    // marks the end of the attempt; only then does the request count below mean anything.
    ASSERT_TRUE(pumpUntil([&] {
        const app::ReaderViewModel* reader = container->windows().reader();
        return reader && reader->banner().has_value();
    }));
    app::ReaderViewModel& reader = *container->windows().reader();
    // The message says that the address points to this machine or the local network and that
    // access was refused.
    EXPECT_EQ(reader.banner()->message, "网页抓取失败：该网址指向本机或局域网地址，已拒绝访问");
    EXPECT_EQ(reader.phase(), app::ReaderViewModel::Phase::empty);
    // Zero requests show that the refusal came before anything was sent, and not after the page
    // had been fetched.
    EXPECT_EQ(server.requestCount(), 0u);

    // The user edits the text (a space typed after it): now it is the user's own address.
    view->editor()->moveCursor(QTextCursor::End);
    // A space at the end leaves the address itself as it was, so only its origin changes, and the
    // different outcome of the second click comes from that alone.
    view->editor()->insertPlainText(QStringLiteral(" "));
    EXPECT_FALSE(view->inputIsFromOutside());
    view->readerButton()->click();
    // The same button now reaches the server. The arrival of the request and the page being shown
    // are checked apart, so a failure tells which of the two did not happen.
    EXPECT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    EXPECT_TRUE(pumpUntil([&] { return reader.phase() == app::ReaderViewModel::Phase::reading; }))
        << (reader.banner() ? reader.banner()->message : "no banner");
    // The reader belongs to the container and outlives the server, which is destroyed when this
    // test's body ends, so it is reset while the server is still there.
    reader.reset();
}
