#pragma once

#include "app/App/DBusCommands.hpp"

#include <chrono>
#include <functional>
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

// Names the application and its version and keeps it running while no window is open. Called
// while a run is built (runProgram has made Qt's loop the interface thread by then, before
// anything that can receive posted work).
void prepareApplication(QApplication& application);

// How long the end of a run waits for the background threads that are still running.
inline constexpr std::chrono::milliseconds backgroundThreadsEndBound{2000};

// What one run of the program builds over the application object: the delegate with the tray,
// a command-line mode's container. Built once the interface thread is Qt's loop; destroyed
// once its work has returned and the interface thread's dispatcher is closed.
class ProgramRun {
public:
    virtual ~ProgramRun() = default;
    // The run's work, Qt's loop for most; returns the process status.
    virtual int work() = 0;
};

// Every run of the program over Qt (the tray utility, the smoke runs, the screenshot run) goes
// through here, so that all of them end alike. Makes the application object over argc and argv
// and the interface thread over its loop, builds the run and does its work. Then: closes the
// interface thread's dispatcher (what threads post from then on is dropped), destroys the run
// (its parts ask their running work to stop as they go) and waits up to
// backgroundThreadsEndBound for the background threads to have ended, Qt's clean-up of each
// included. When all have, the application object goes and the status is returned, and the
// statics go as usual. A thread still running then (an owner that never answers) could meet
// either destroyed, so the process ends here with the status, the standard streams flushed,
// without running a destructor or an exit handler.
int runProgram(int argc, char** argv,
               const std::function<std::unique_ptr<ProgramRun>(QApplication&)>& build);

// The application shape of the process: Qt's event loop with the tray utility. Returns the
// process status.
int runApplication(int argc, char** argv, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& commands = {});

} // namespace quillora::app
