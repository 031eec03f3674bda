// Time and peak resident memory of rendering each runaway chat template
// (tests/platform/llm/template/RunawayTemplates.hpp), and of the real Qwen2.5 and Hunyuan
// templates (and Qwen3's, when fetched) on a long prompt, each in its own child process under a
// capped address space and a time limit, so that a template that would take hours or all memory is
// reported as such.
//
//   chat_template_bounds [--seconds S] [--cap-mib M]    (defaults: 60 s, 3072 MiB)
#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/template/ChatTemplate.hpp"
#include "tests/platform/llm/template/RunawayTemplates.hpp"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

using namespace quillora::platform::llm;

namespace {

// Exit statuses through which the child tells measure() how the render ended. They must fit the
// eight bits of an exit status that wait4 hands back.
enum Outcome { loadError = 10, rendered = 11, outOfMemory = 12, otherError = 13 };

// Returns the whole file byte for byte, or an empty string when it cannot be opened; main() relies
// on the latter to skip Qwen3.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs in the forked child and never returns to measure(): it ends in _exit or by a signal. _exit
// skips the exit handlers and stdio buffers inherited from the parent.
[[noreturn]] void renderInChild(const std::string& source, const std::string& content,
                                unsigned seconds, unsigned long long capMiB) {
    rlimit cap{};
    // The shift turns MiB into bytes: 3072 << 20 is 3221225472. Beyond that an allocation fails,
    // which surfaces as std::bad_alloc instead of draining the machine's memory.
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(capMiB) << 20;
    setrlimit(RLIMIT_AS, &cap);
    // No handler is installed, so SIGALRM kills the process even in the middle of a render;
    // measure() recognises that signal. With 0 seconds no alarm is set and the render is
    // unlimited.
    alarm(seconds);
    try {
        ChatTemplate(source).render({{"user", content}}, {{"enable_thinking", false}});
        _exit(rendered);
    } catch (const ModelLoadError& e) {
        std::fprintf(stderr, "    %.160s\n", e.what());
        _exit(loadError);
    } catch (const std::bad_alloc&) {
        // This handler has to precede the std::exception one, which would also match
        // std::bad_alloc and report it as another error.
        _exit(outOfMemory);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "    %.160s\n", e.what());
        _exit(otherError);
    }
}

void measure(const std::string& name, const std::string& source, const std::string& content,
             unsigned seconds, unsigned long long capMiB) {
    // Puts the finished rows out before a render that may last until the limit, and leaves the
    // child no copy of unwritten output.
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) renderInChild(source, content, seconds, capMiB);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child; RUSAGE_CHILDREN would keep the highest peak of all
    // children so far. Linux counts ru_maxrss in KiB, hence the division by 1024 below.
    wait4(pid, &status, 0, &usage);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string outcome;
    // The exit status means something only if the child was not killed, so the signal is checked
    // first.
    if (WIFSIGNALED(status))
        outcome = WTERMSIG(status) == SIGALRM
                      ? "still running at the time limit"
                      : std::string("killed: ") + strsignal(WTERMSIG(status));
    else
        switch (WEXITSTATUS(status)) {
        case loadError:
            outcome = "load error";
            break;
        case rendered:
            outcome = "rendered";
            break;
        case outOfMemory:
            outcome = "std::bad_alloc";
            break;
        // Takes otherError and any status outside the enum.
        default:
            outcome = "other error";
        }
    std::printf("%-36s %8.2f s %8.1f MiB  %s\n", name.c_str(), elapsed,
                static_cast<double>(usage.ru_maxrss) / 1024.0, outcome.c_str());
}

} // namespace

int main(int argc, char** argv) {
    unsigned seconds = 60;
    unsigned long long capMiB = 3072;
    // Options are read in pairs; an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--cap-mib") == 0)
            capMiB = std::strtoull(argv[i + 1], nullptr, 10);
    }
    std::printf("each render in a child: address space %llu MiB, time limit %u s\n", capMiB,
                seconds);
    std::printf("%-36s %10s %12s  %s\n", "template", "time", "peak RSS", "outcome");
    for (const auto& t : quillora::test::runawayTemplates())
        measure(t.name, t.source, "x", seconds, capMiB);
    // The real templates on a prompt of about 256 KiB, the most a model's context holds.
    std::string prompt;
    // Whole lines are added until 262144 bytes are reached, so no UTF-8 character is cut and the
    // excess is less than one line.
    while (prompt.size() < (256u << 10))
        prompt += "把下面的文本翻译成English：The quick brown fox jumps over the lazy dog.\n";
    const std::string data =
        std::string(QUILLORA_SOURCE_DIR) + "/tests/platform/llm/template/data/";
    const std::string qwen3 =
        std::string(QUILLORA_SOURCE_DIR) + "/tests/data/qwen3/tokenizer_config.json";
    if (const std::string config = readText(qwen3); !config.empty())
        measure("qwen3 chat_template 256 KiB",
                nlohmann::json::parse(config).at("chat_template").get<std::string>(), prompt,
                seconds, capMiB);
    for (const char* file : {"qwen2_5_chat_template.jinja", "hunyuan_chat_template.jinja",
                             "hunyuan_dense_chat_template.jinja"})
        measure(std::string(file) + " 256 KiB", readText(data + file), prompt, seconds, capMiB);
    // The outcomes are only reported in the table; a template that fails or times out does not
    // change the exit status.
    return 0;
}
