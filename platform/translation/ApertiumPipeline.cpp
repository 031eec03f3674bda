#include "platform/translation/ApertiumPipeline.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Base/Paths.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Logging/Log.hpp"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace quillora::platform {
namespace {

constexpr std::string_view kEscaped = "[]^$@/\\<>{}";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when the process can no longer serve a request: its output reached end of file, or
// holds bytes nobody asked for (the frames would no longer line up).
bool outputUnusable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ApertiumPipeline::ApertiumPipeline(std::filesystem::path modeFile)
    : modeFile_(std::move(modeFile)) {}

ApertiumPipeline::~ApertiumPipeline() {
    close();
    std::error_code ec;
    if (script_) std::filesystem::remove(*script_, ec);
}

std::string ApertiumPipeline::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\0') continue;
        if (kEscaped.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string ApertiumPipeline::unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

std::string ApertiumPipeline::translate(std::string_view text, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!idle_.wait(lock, stop, [&] { return !busy_; })) throw CancellationError{};
    busy_ = true;
    idle_.notify_all(); // lets a waiting close() kill what this request starts
    struct Release {
        ApertiumPipeline& pipeline;
        std::unique_lock<std::mutex>& lock;
        ~Release() {
            if (!lock.owns_lock()) lock.lock();
            pipeline.busy_ = false;
            pipeline.idle_.notify_all();
        }
    } release{*this, lock};

    ensureRunning();
    lock.unlock();

    std::string frame = escape(text);
    frame += '\n';
    frame += '\0';
    std::string answer = unescape(exchange(frame, stop));

    // The frame's newline comes back at the end; drop it, keep the user's own.
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    // Apertium often puts a space before the first word (a dropped subject pronoun leaves
    // it: " Tengo un perro."). The answer starts with exactly the input's leading blanks.
    std::size_t inputLead = 0;
    while (inputLead < text.size() && isBlank(text[inputLead]))
        ++inputLead;
    std::size_t answerLead = 0;
    while (answerLead < answer.size() && isBlank(answer[answerLead]))
        ++answerLead;
    return std::string(text.substr(0, inputLead)) + answer.substr(answerLead);
}

void ApertiumPipeline::warmUp(std::stop_token stop) {
    translate({}, std::move(stop));
}

void ApertiumPipeline::close() {
    std::unique_lock lock(mutex_);
    // A request in flight sees end of file once the group is gone and gives the pipeline back.
    idle_.wait(lock, [&] {
        if (process_) process_->killGroup();
        return !busy_;
    });
    discardProcess();
}

std::optional<pid_t> ApertiumPipeline::processGroup() const {
    std::lock_guard guard(mutex_);
    if (!process_) return std::nullopt;
    return process_->processGroup();
}

void ApertiumPipeline::discardProcess() {
    process_.reset(); // kills the group and reaps the child
}

std::filesystem::path ApertiumPipeline::scriptFile() {
    if (script_ && std::filesystem::exists(*script_)) return *script_;
    // The null-flush pipeline of the installed mode file. Only this text ever reaches bash;
    // the user's text reaches the stages' stdin and nothing else.
    auto pipeline = captureOutput({"apertium-wblank-mode", "-z", modeFile_.string()});
    // A translation mode is a pipeline of several stages; anything else (wblank-mode prints
    // its flag alone for a file it cannot read) is not started.
    if (!pipeline || pipeline->find('|') == std::string::npos) {
        Log::engine().error("Apertium could not build the pipeline of %{public}s",
                            modeFile_.filename().string());
        throw SystemTranslationError::translatorCouldNotStart();
    }
    std::string path = (Paths::privateTempDir() / "apertium-XXXXXX.sh").string();
    int fd = ::mkstemps(path.data(), 3); // 0600
    if (fd < 0) throw SystemTranslationError::translatorCouldNotStart();
    bool written = writeAll(fd, *pipeline + "\n");
    ::close(fd);
    if (!written) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw SystemTranslationError::translatorCouldNotStart();
    }
    script_ = path;
    return *script_;
}

void ApertiumPipeline::ensureRunning() {
    if (process_ && (process_->hasExited() || outputUnusable(process_->output()))) {
        Log::engine().notice("Apertium pipeline of %{public}s had ended; starting it again",
                             modeFile_.filename().string());
        discardProcess();
    }
    if (process_) return;
    // `-n`: generation without the unknown-word marks (* # @), so nothing has to be stripped
    // afterwards and the user's own asterisks survive. The second argument is the tagger's
    // extra option, none.
    auto child = ChildProcess::spawn({"bash", scriptFile().string(), "-n", ""});
    if (!child) {
        Log::engine().error("Apertium pipeline of %{public}s could not start",
                            modeFile_.filename().string());
        throw SystemTranslationError::translatorCouldNotStart();
    }
    process_ = std::move(child);
}

std::string ApertiumPipeline::exchange(const std::string& frame, std::stop_token stop) {
    const int in = process_->input();
    const int out = process_->output();
    StopWakeup wake(stop);

    auto fail = [&](bool cancelled) {
        std::lock_guard guard(mutex_);
        discardProcess();
        if (cancelled) throw CancellationError{};
        Log::engine().error("Apertium pipeline of %{public}s ended mid-request",
                            modeFile_.filename().string());
        throw SystemTranslationError::translatorDied();
    };

    // Writing and reading interleave: a long text fills the socket buffers both ways, and a
    // writer that waited for all of its input to be taken would never read the output.
    std::size_t written = 0;
    std::string answer;
    char buffer[65536];
    while (true) {
        pollfd fds[3] = {{out, POLLIN, 0}, {wake.fd(), POLLIN, 0}, {in, POLLOUT, 0}};
        nfds_t count = written < frame.size() ? 3 : 2;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            fail(false);
        }
        if (fds[1].revents != 0) fail(true);

        if (count == 3 && fds[2].revents != 0) {
            ssize_t n = ::send(in, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                fail(false);
        }

        if (fds[0].revents != 0) {
            ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) fail(false);
            if (n > 0) {
                std::size_t from = answer.size();
                answer.append(buffer, static_cast<std::size_t>(n));
                if (auto end = answer.find('\0', from); end != std::string::npos) {
                    if (end + 1 != answer.size() || written != frame.size()) {
                        // More than one answer to one question: the frames no longer line up.
                        std::lock_guard guard(mutex_);
                        discardProcess();
                    }
                    answer.resize(end);
                    return answer;
                }
            }
        }
    }
}

} // namespace quillora::platform
