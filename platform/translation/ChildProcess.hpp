#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillora::platform {

// A child process started from an argument list (never through a shell command line), in a
// process group of its own so that it can be killed together with everything it starts.
// Its stdin and stdout are sockets owned by this object (sockets, so that a write to a dead
// child fails with EPIPE instead of raising SIGPIPE in our process); its stderr goes to
// /dev/null. Destroying the object kills the group and reaps the child. Move-only.
class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH) with the given arguments. Absent when it could not be
    // started.
    static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The child leads its group, so the group id is its pid.
    pid_t processGroup() const { return pid_; }
    // Our ends, non-blocking and close-on-exec. -1 once closed.
    int input() const { return input_; }
    int output() const { return output_; }
    void closeInput();

    // SIGKILL to the whole group. Safe to call more than once and from another thread while
    // the owner waits on the sockets (they report end of file once the group is gone).
    void killGroup() const;
    // True once the child has exited (reaps it without blocking).
    bool hasExited();
    // Kills the group (unless it already exited), reaps the child and closes the sockets.
    void terminate();
    // Waits for the child to exit on its own; its exit status as waitpid reports it.
    int wait();

private:
    ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
    void closeAll();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// A descriptor that becomes readable once `stop` is requested, so that a poll() loop wakes
// at once instead of polling the token.
class StopWakeup {
public:
    explicit StopWakeup(std::stop_token stop);
    ~StopWakeup();
    StopWakeup(const StopWakeup&) = delete;
    StopWakeup& operator=(const StopWakeup&) = delete;

    // -1 when no descriptor could be made (the loop then cannot be stopped early).
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// Runs argv to completion with an empty stdin and returns what it printed, when it exits with
// status 0. Absent when it could not start, failed, or `stop` was requested (the child is then
// killed).
std::optional<std::string> captureOutput(const std::vector<std::string>& argv,
                                         std::stop_token stop = {});

} // namespace quillora::platform
