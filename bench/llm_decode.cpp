// Decode and prefill speed of a random model with the shape of Qwen3-1.7B (4-bit, group 64, bf16
// scales) for 1, 2, 4 and 8 threads, beside the machine's read bandwidth measured in the same run
// with the same threads. Decode is bandwidth-bound: its ceiling is bandwidth / weight bytes per
// token, and the ratio to that ceiling is printed. Then the peak resident memory of a process that
// loads the model and holds a 4096-token context, against weights + 16-bit cache + 200 MB.
//
//   llm_decode [--seconds S] [--threads 1,2,4,8] [--no-rss] [--prefill N,N...]
//
// --prefill measures only prompts of the given lengths (for profiling and before/after pairs).
//
// The machine may be shared: each figure is the best of repeated runs (what the machine can do
// when it is quiet), and the load average is printed before and after. The model is written to a
// temporary folder (after checking free disk space) and removed at exit.
#include "MemoryBandwidth.hpp"

#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/KVCache.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"
#include "platform/llm/model/Transformer.hpp"
#include "tests/support/TinyModelWriter.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace quillora::platform::llm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uintmax_t kNeededDisk = std::uintmax_t{3} << 30; // ~1 GB model plus slack
constexpr int kVocab = 151936;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// kB of a /proc/self/status field (VmHWM: peak resident set, VmRSS: current).
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

std::vector<std::int32_t> promptOf(int n, int salt = 0) {
    std::vector<std::int32_t> tokens(n);
    for (int i = 0; i < n; ++i)
        tokens[i] = (i * 7919 + 13 + salt * 101) % 151000;
    return tokens;
}

bool writeModel(const fs::path& folder) {
    quillora::test::TinyModelOptions o;
    o.type = quillora::test::TinyModelType::qwen3;
    o.hiddenSize = 2048;
    o.intermediateSize = 6144;
    o.layers = 28;
    o.heads = 16;
    o.kvHeads = 8;
    o.headDim = 128;
    o.vocabSize = kVocab;
    o.tieWordEmbeddings = true;
    o.randomPackedWeights = true;
    o.writeTokenizer = false;
    // In a child, so the writer's buffers do not count in this process's peak memory.
    const pid_t child = fork();
    if (child == 0) {
        quillora::test::writeTinyModel(folder, o);
        std::_Exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::unique_ptr<Transformer> loadModel(const fs::path& folder, ThreadPool& pool) {
    auto config = ModelConfig::fromFolder(folder);
    return Transformer::load(config, std::make_shared<ModelWeights>(folder), pool);
}

struct Figures {
    unsigned threads = 0;
    double bandwidthGBps = 0;
    double decode = 0;
    double prefill128 = 0;
    double prefill512 = 0;
    double firstToken200 = 0; // seconds
};

// Best tokens per second of `run` over repeated calls for about `seconds` (at least twice).
template <class Run> double bestRate(double seconds, int tokens, Run run) {
    double best = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 2 || since(start) < seconds; ++i) {
        const auto t = Clock::now();
        run();
        best = std::max(best, tokens / since(t));
    }
    return best;
}

Figures measure(Transformer& model, unsigned threads, double seconds) {
    ThreadPool pool(threads);
    model.setPool(pool);
    Figures f;
    f.threads = threads;
    {
        quillora::bench::MemoryBandwidth buffer;
        f.bandwidthGBps = buffer.readGBps(pool);
    }
    std::vector<float> logits(model.vocabRows());
    auto cache = model.makeCache();

    // Decode: 32 prompt tokens, then single tokens up to a context of 256, over and over.
    const auto prompt = promptOf(32);
    std::int32_t token = 1;
    f.decode = 0;
    const auto start = Clock::now();
    while (since(start) < seconds || f.decode == 0) {
        cache.clear();
        model.forward(prompt, cache, logits.data());
        const auto t = Clock::now();
        int steps = 0;
        while (cache.length() < 256 && (steps < 16 || since(t) < 1.0)) {
            const std::int32_t one[1] = {token};
            model.forward(one, cache, logits.data());
            token = (token * 31 + 7) % 151000;
            ++steps;
        }
        f.decode = std::max(f.decode, steps / since(t));
    }
    for (int n : {128, 512}) {
        const auto tokens = promptOf(n);
        const double rate = bestRate(seconds, n, [&] {
            cache.clear();
            model.forward(tokens, cache, logits.data());
        });
        (n == 128 ? f.prefill128 : f.prefill512) = rate;
    }
    const auto prompt200 = promptOf(200, 1);
    f.firstToken200 = 200 / bestRate(seconds / 2, 200, [&] {
                          cache.clear();
                          model.forward(prompt200, cache, logits.data());
                      });
    model.setPool(ThreadPool::shared());
    return f;
}

// Peak resident memory of a fresh process that loads the model and fills a 4096-token context
// (a real prefill, in chunks of 512 as the generator does).
void reportPeakMemory(const fs::path& folder) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // The parent's pool threads do not exist in this process: a pool of its own.
        ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()));
        auto model = loadModel(folder, pool);
        const long afterLoad = statusKiB("VmHWM");
        auto cache = model->makeCache();
        std::vector<float> logits(model->vocabRows());
        const auto prompt = promptOf(4096, 2);
        const auto start = Clock::now();
        for (int begin = 0; begin < 4096; begin += 512)
            model->forward(std::span(prompt).subspan(begin, 512), cache, logits.data());
        const double prefill = since(start);
        std::ostringstream out;
        out << afterLoad << ' ' << statusKiB("VmHWM") << ' ' << model->weightBytesPerToken() << ' '
            << cache.bytes() << ' ' << prefill;
        const std::string text = out.str();
        (void)!write(pipeEnds[1], text.data(), text.size());
        std::_Exit(0);
    }
    close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::istringstream in(text);
    long afterLoad = 0, peak = 0;
    double weights = 0, kv = 0, prefill = 0;
    if (!(in >> afterLoad >> peak >> weights >> kv >> prefill)) {
        std::printf("peak RSS: the measuring process failed\n");
        return;
    }
    const double budget = weights + kv + 200e6;
    std::printf("peak RSS with the model loaded: %.0f MB; with a 4096-token context: %.0f MB "
                "(weights %.0f MB + 16-bit KV cache %.0f MB + 200 MB = %.0f MB: %s); "
                "4096-token prefill %.1f s (%.0f tok/s)\n",
                afterLoad * 1024 / 1e6, peak * 1024 / 1e6, weights / 1e6, kv / 1e6, budget / 1e6,
                peak * 1024.0 <= budget ? "within" : "OVER", prefill, 4096 / prefill);
}

// Prefill only: the best rate of each prompt length, for each thread count.
void reportPrefill(Transformer& model, const std::vector<unsigned>& threadCounts,
                   const std::vector<int>& lengths, double seconds) {
    std::vector<float> logits(model.vocabRows());
    auto cache = model.makeCache();
    for (unsigned threads : threadCounts) {
        ThreadPool pool(threads);
        model.setPool(pool);
        for (int n : lengths) {
            const auto tokens = promptOf(n);
            // The calling thread's processor time as well: with one thread it is the work alone,
            // whatever else the machine runs.
            double bestCpu = 1e30;
            const double rate = bestRate(seconds, n, [&] {
                const double cpu0 = threadCpuSeconds();
                cache.clear();
                // Longer prompts go in chunks of 512, as the generator sends them.
                for (int begin = 0; begin < n; begin += 512)
                    model.forward(std::span(tokens).subspan(begin, std::min(512, n - begin)), cache,
                                  logits.data());
                bestCpu = std::min(bestCpu, threadCpuSeconds() - cpu0);
            });
            std::printf("threads %u: prefill of %d tokens %.1f tok/s, %.1f tok/s of the calling "
                        "thread's processor time (load %s)\n",
                        threads, n, rate, n / bestCpu, loadAverage().c_str());
            std::fflush(stdout);
        }
        model.setPool(ThreadPool::shared());
    }
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    bool rss = true;
    std::vector<unsigned> threadCounts;
    std::vector<int> prefillOnly;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--threads" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                threadCounts.push_back(static_cast<unsigned>(std::stoul(item)));
        } else if (arg == "--prefill" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                prefillOnly.push_back(std::max(1, std::stoi(item)));
        } else if (arg == "--no-rss") {
            rss = false;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds S] [--threads 1,2,4,8] [--no-rss] "
                         "[--prefill N,N...]\n",
                         argv[0]);
            return 2;
        }
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (threadCounts.empty()) {
        for (unsigned t : {1u, 2u, 4u, 8u})
            if (t <= cores) threadCounts.push_back(t);
    }

    std::string pattern = (fs::temp_directory_path() / "quillora-llm-decode-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const fs::path folder = pattern;
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};
    if (fs::space(folder).available < kNeededDisk) {
        std::fprintf(stderr, "not enough free disk space for the benchmark model (needs 3 GiB)\n");
        return 1;
    }
    std::printf("load average at start: %s (%u cores)\n", loadAverage().c_str(), cores);
    auto start = Clock::now();
    if (!writeModel(folder)) {
        std::fprintf(stderr, "could not write the benchmark model\n");
        return 1;
    }
    const double written = since(start);
    start = Clock::now();
    auto model = loadModel(folder, ThreadPool::shared());
    const double bytes = static_cast<double>(model->weightBytesPerToken());
    std::printf("Qwen3-1.7B-shaped random 4-bit model: written in %.1f s, loaded in %.1f s; "
                "%.3f GB of weights read per token\n",
                written, since(start), bytes / 1e9);
    if (!prefillOnly.empty()) {
        reportPrefill(*model, threadCounts, prefillOnly, seconds);
        return 0;
    }

    std::printf("%7s %10s %10s %11s %11s %9s %10s %7s\n", "threads", "bandwidth", "bound", "decode",
                "prefill128", "prefill512", "TTFT(200)", "ratio");
    std::printf("%7s %10s %10s %11s %11s %9s %10s %7s\n", "", "GB/s", "tok/s", "tok/s", "tok/s",
                "tok/s", "ms", "");
    for (unsigned threads : threadCounts) {
        const Figures f = measure(*model, threads, seconds);
        const double bound = f.bandwidthGBps * 1e9 / bytes;
        std::printf("%7u %10.1f %10.1f %11.1f %11.1f %9.1f %10.1f %7.2f   (load %s)\n", f.threads,
                    f.bandwidthGBps, bound, f.decode, f.prefill128, f.prefill512,
                    f.firstToken200 * 1e3, f.decode / bound, loadAverage().c_str());
        std::fflush(stdout);
    }
    model.reset();
    if (rss) reportPeakMemory(folder);
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
