/*
 * Starts a child in its own process group with stdin and stdout on socket pairs, and makes sure
 * that it is reaped once. The reaped flag ties the methods together: until it is set the pid still
 * belongs to our child, even as a zombie, so its group may be signalled; afterwards neither kill
 * nor waitpid is called for it. captureOutput() shows the whole path: spawn, close stdin, poll the
 * output together with a descriptor that a stop request makes readable, then wait for the exit
 * status.
 */
#include "platform/translation/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillora::platform {
namespace {

// Leaves -1 behind, so a second call does nothing instead of closing a number that may have been
// given out again.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// RAII for the spawn descriptors.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps our ends out of the child, which would otherwise hold the far end of its
    // own stdin and never see end of file. The dup2 copies made below do not inherit the flag, so
    // the child keeps its two ends as descriptors 0 and 1.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return std::nullopt;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
        closeFd(in[0]);
        closeFd(in[1]);
        return std::nullopt;
    }

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, in[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own (to kill the whole pipeline at once), no blocked signals, and the
    // default SIGPIPE even if a library of ours ignores it: a stage whose reader died must die.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF);
    // Group 0 stands for the child's own pid, which is why a kill of -pid reaches the whole group.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

    // The pointers borrow from argv, which outlives the call; the closing null ends the list.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(),
                            environ);
    // The child has its own copies by now. If we kept its end of the output open, our reads would
    // never report end of file.
    closeFd(in[1]);
    closeFd(out[1]);
    // A child that did start is killed and reaped right here, because no ChildProcess exists yet
    // to do it.
    if (rc != 0 || !setNonBlocking(in[0]) || !setNonBlocking(out[0])) {
        if (rc == 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        closeFd(in[0]);
        closeFd(out[0]);
        return std::nullopt;
    }
    return ChildProcess(pid, in[0], out[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), input_(other.input_), output_(other.output_), reaped_(other.reaped_),
      status_(other.status_) {
    // Marked as reaped and without descriptors, the source can be destroyed without touching the
    // child that now belongs here.
    other.pid_ = -1;
    other.input_ = -1;
    other.output_ = -1;
    other.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must be killed and reaped before its pid is overwritten, or nobody
        // could wait for it any more.
        terminate();
        pid_ = other.pid_;
        input_ = other.input_;
        output_ = other.output_;
        reaped_ = other.reaped_;
        status_ = other.status_;
        other.pid_ = -1;
        other.input_ = -1;
        other.output_ = -1;
        other.reaped_ = true;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    terminate();
}

void ChildProcess::closeInput() {
    closeFd(input_);
}

void ChildProcess::closeAll() {
    closeFd(input_);
    closeFd(output_);
}

void ChildProcess::killGroup() const {
    // Never after reaping: the group id could then name someone else's group.
    if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

bool ChildProcess::hasExited() {
    if (pid_ <= 0 || reaped_) return true;
    siginfo_t info{};
    // Look without reaping: while the child is a zombie its pid cannot be reused, so the
    // group can still be killed safely.
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) !=
               0 &&
           errno == EINTR) {
    }
    if (rc != 0) {
        reaped_ = true; // not our child any more: never signal its old group
        return true;
    }
    // waitid also returns 0 when the child is still running; the zeroed si_pid then stays 0.
    if (info.si_pid == 0) return false;
    terminate(); // takes the stragglers of the group down, then reaps
    return true;
}

// If the child had already exited, the kill does not change its status: an exit code of 3 is still
// what waitpid stores. The sockets are closed even when wait() has reaped the child before.
void ChildProcess::terminate() {
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    closeAll();
}

// Blocks for as long as the child runs, and leaves the sockets open. Afterwards killGroup() and
// terminate() no longer signal the group; a second call returns the stored status.
int ChildProcess::wait() {
    if (pid_ > 0 && !reaped_) {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return status_;
}

StopWakeup::StopWakeup(std::stop_token stop) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) return;
    int fd = fd_;
    // If the stop was requested earlier, the callback runs during this call. Nothing reads the
    // counter back, so the descriptor stays readable and later polls return at once too.
    callback_.emplace(std::move(stop), std::function<void()>([fd] {
                          std::uint64_t one = 1;
                          [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
                      }));
}

StopWakeup::~StopWakeup() {
    callback_.reset(); // no callback may write to the descriptor once it is closed
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> captureOutput(const std::vector<std::string>& argv,
                                         std::stop_token stop) {
    auto child = ChildProcess::spawn(argv);
    if (!child) return std::nullopt;
    // Gives the child end of file on stdin at once, so a program that reads its input does not
    // wait for it.
    child->closeInput();

    StopWakeup wake(stop);

    std::string output;
    bool stopped = false;
    char buffer[16384];
    while (true) {
        // poll ignores an entry whose descriptor is -1, so without a wakeup descriptor the loop
        // simply waits for output.
        pollfd fds[2] = {{child->output(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the output, so a stop wins when both are ready.
        if (fds[1].revents) {
            stopped = true;
            break;
        }
        // Zero means that every holder of the child's end has closed it; EAGAIN and EINTR lead
        // back to poll.
        ssize_t n = ::read(child->output(), buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    if (stopped) return std::nullopt; // the child is killed with `child`
    int status = child->wait();
    // Output collected from a child that failed or died by a signal is dropped, not returned in
    // part.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

} // namespace quillora::platform
