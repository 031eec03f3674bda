// Why the end of a run cannot hang or lose work that matters: runProgram() waits for the
// background threads with a bound and holds no lock of ours meanwhile. The interface thread
// serves nothing while it waits, so a thread blocked on a hop to it (a blocking queued call)
// simply outlasts the bound, and the process then ends without destroying what that thread
// may still touch. Work that threads post from the loop's end on is dropped by the closed
// dispatcher, and nothing waits for it; the stores have written what they hold by then.

#include "core/Logging/Log.hpp"

#include "app/App/AppDelegate.hpp"

#include "app/App/AppContainer.hpp"
#include "app/App/AutomationTranslator.hpp"
#include "app/App/CommandDispatch.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/App/SingleInstance.hpp"
#include "app/App/TerminationSignals.hpp"
#include "app/App/ToolkitTranslations.hpp"
#include "app/App/URLSchemeHandler.hpp"
#include "app/UI/Components/Icons.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Config/UserDefaults.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace quillora::app {

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
    if (container_) AppContainer::setShared(nullptr);
}

AppContainer& AppDelegate::ensureContainer() {
    if (!container_) {
        container_ = std::make_unique<AppContainer>(AppContainer::Dependencies::standard());
        AppContainer::setShared(container_.get());
    }
    return *container_;
}

void AppDelegate::applicationDidFinishLaunching() {
    // No taskbar entry and no window: the utility lives in the tray and behind its hot keys.
    ensureContainer().bootstrap();
    Log::app().info("Quillora 启动");
}

void AppDelegate::applicationOpen(const std::vector<std::string>& arguments) {
    ensureContainer().urlScheme().handleArguments(arguments);
}

void AppDelegate::applicationWillTerminate() {
    Log::app().info("Quillora 退出");
    // Pending settings reach the disk now; the container saves again as it goes.
    if (container_) container_->defaults().flush();
}

DBusCommands::Handlers AppDelegate::commandHandlers() {
    DBusCommands::Handlers handlers;
    handlers.onCommand = [this](StatusItemController::Command command) {
        ensureContainer().commands().handle(command);
    };
    handlers.onHotkey = [this](HotkeyAction action) {
        ensureContainer().commands().handle(action);
    };
    handlers.onQuit = [] { QCoreApplication::quit(); };
    handlers.onTranslateText = [this](const std::string& text,
                                      const std::optional<std::string>& target,
                                      const std::optional<std::string>& engineID,
                                      AutomationTranslator::Completion done, std::stop_token stop) {
        AutomationTranslator::translate(ensureContainer(), text, target, engineID, std::move(done),
                                        stop);
    };
    return handlers;
}

void AppDelegate::runCommand(const std::string& name) {
    if (auto command = DBusCommands::commandNamed(name)) {
        ensureContainer().commands().handle(*command);
    } else if (auto action = DBusCommands::hotkeyNamed(name)) {
        ensureContainer().commands().handle(*action);
    } else if (name == "quit") {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    }
}

void prepareApplication(QApplication& application) {
    QApplication::setApplicationName(QStringLiteral("quillora"));
    QApplication::setApplicationDisplayName(QString::fromUtf8("翎澜"));
    QApplication::setDesktopFileName(QStringLiteral("quillora"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));
    // The windows carry the program's one icon, the one the launcher entry names.
    QApplication::setWindowIcon(icons::application());
    // Closing a window (the consent dialog, the main window) must not end the utility.
    QApplication::setQuitOnLastWindowClosed(false);
    installToolkitTranslations(application);
}

namespace {

// The tray utility: the delegate and the single-instance claim, then Qt's loop until a quit.
class TrayRun final : public ProgramRun {
public:
    TrayRun(QApplication& application, std::vector<std::string> arguments,
            std::vector<std::string> commands)
        : application_(application), arguments_(std::move(arguments)),
          commands_(std::move(commands)) {}

    int work() override {
        if (instance_.claim(arguments_, commands_) == SingleInstance::Role::handedOver) return 0;
        quitOnTerminationSignals();
        QObject::connect(&application_, &QCoreApplication::aboutToQuit,
                         [this] { delegate_.applicationWillTerminate(); });
        // Logging out: the session may end the process without a quit.
        QObject::connect(&application_, &QGuiApplication::commitDataRequest, [this] {
            if (AppContainer* container = delegate_.container()) container->defaults().flush();
        });
        QTimer::singleShot(0, &application_, [this] {
            delegate_.applicationDidFinishLaunching();
            instance_.commands().setHandlers(delegate_.commandHandlers());
            if (!arguments_.empty()) delegate_.applicationOpen(arguments_);
            for (const std::string& name : commands_)
                delegate_.runCommand(name);
        });
        return QApplication::exec();
    }

private:
    QApplication& application_;
    const std::vector<std::string> arguments_;
    const std::vector<std::string> commands_;
    AppDelegate delegate_;
    SingleInstance instance_{
        [this](const std::vector<std::string>& handed) { delegate_.applicationOpen(handed); }};
};

// The last step of a run: the background threads end within the bound, or the process ends
// without destroying what they may still touch.
int finishRun(int status) {
    if (BackgroundThreads::waitForAll(backgroundThreadsEndBound)) return status;
    // What is left may touch the application object or a static at any moment: nothing of the
    // two is destroyed. The run's stores wrote themselves as it went.
    Log::app().notice("退出时仍有 %{public}ld 个后台任务未结束，直接结束进程",
                      static_cast<long>(BackgroundThreads::running()));
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int runProgram(int argc, char** argv,
               const std::function<std::unique_ptr<ProgramRun>(QApplication&)>& build) {
    QApplication application(argc, argv);
    // Before the run, so that it outlives the run's parts and their windows.
    ProgramMainThread interfaceThread(std::make_shared<QtMainThreadDispatcher>(&application));
    int status = 0;
    {
        const std::unique_ptr<ProgramRun> run = build(application);
        status = run->work();
        // What threads finish from here on, while the windows go, is dropped. The run goes
        // next; its parts ask their running work to stop as they go.
        interfaceThread.end();
    }
    return finishRun(status);
}

int runApplication(int argc, char** argv, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& commands) {
    return runProgram(argc, argv, [&](QApplication& application) {
        prepareApplication(application);
        return std::make_unique<TrayRun>(application, arguments, commands);
    });
}

} // namespace quillora::app
