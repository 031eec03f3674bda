#pragma once

#include "app/App/DBusCommands.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QApplication;

namespace quillora::app {

class AppContainer;

// Turns the three application events the program cares about into calls on the composition
// root: launch finished, arguments opened (a later start's hand-over), termination.
class AppDelegate final {
public:
    AppDelegate();
    ~AppDelegate();

    // Builds the container (unless opened arguments already did) and runs its start-up.
    void applicationDidFinishLaunching();
    void applicationOpen(const std::vector<std::string>& arguments);
    // Logs and does nothing else: every store writes as it changes.
    void applicationWillTerminate();
    // What the bus methods and --command run: the container's dispatch, and an orderly quit.
    DBusCommands::Handlers commandHandlers();
    // Runs one checked --command name of this start.
    void runCommand(const std::string& name);

    AppContainer* container() const { return container_.get(); }

private:
    AppContainer& ensureContainer();
    std::unique_ptr<AppContainer> container_;
};

// Names the application and its version and keeps it running while no window is open. The
// caller makes Qt's loop the interface thread first (ProgramMainThread over a
// QtMainThreadDispatcher), before anything that can receive posted work.
void prepareApplication(QApplication& application);

// How long the end of a run waits for the background threads that are still running.
inline constexpr std::chrono::milliseconds backgroundThreadsEndBound{2000};

// The last step of a run of Qt's loop, once the loop has ended, the interface thread's
// dispatcher is closed and what the run built is gone (a container asks its running work to
// stop as it goes), while the application object still lives. Waits up to
// backgroundThreadsEndBound for the background threads: when all have ended, returns `status`,
// and the application object and the statics go as usual. A thread still running then (an
// owner that never answers) could meet either destroyed, so the process ends here with
// `status`, the standard streams flushed, without running a destructor or an exit handler.
int finishRun(int status);

// The application shape of the process: Qt's event loop with the tray utility. Returns the
// process status.
int runApplication(int argc, char** argv, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& commands = {});

} // namespace quillora::app
