// A 300-segment document translated by the reader's segmented run through a real engine
// (DeepL's wire protocol) against a loopback server that answers every request after a fixed
// 50 ms, with 4 workers. The ideal wall time is segments × latency ÷ workers (3.75 s); the
// counter "ratio" is the measured wall time over that ideal (the goal is at most 1.1), so it
// shows what the scheduler, the event stream, the cache and the network session cost on top
// of the engine's own latency.
#include "core/Base/Clock.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Engines/DeepLEngine.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Reader/SegmentedTranslation.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace {

using namespace quillora;
using namespace std::chrono_literals;

constexpr int kSegments = 300;
constexpr int kWorkers = 4;
constexpr auto kLatency = 50ms;

void segmentedTranslationWallTime(benchmark::State& state) {
    test::LoopbackServer server;
    server.on("POST", "/v2/translate", [](const test::RecordedRequest& request) {
        std::this_thread::sleep_for(kLatency);
        return test::Reply::json(
            200, nlohmann::json({{"translations", {{{"text", "译文 " + request.body}}}}}).dump());
    });
    auto engine = std::make_shared<DeepLEngine>(
        "cloud.deepl", server.baseURL(), [] { return std::optional<std::string>("key"); },
        NetworkService::session());

    std::vector<ReaderSegment> segments;
    for (int i = 0; i < kSegments; ++i)
        segments.push_back({i, ReaderSegment::Kind::paragraph(),
                            "Paragraph number " + std::to_string(i) + " of the long document."});

    double worstRatio = 0;
    for (auto _ : state) {
        // A fresh cache each round, so every segment goes to the engine.
        TranslationCache cache(1024);
        PromptContext context;
        const TranslationRun::Services services{&cache, nullptr, nullptr, &context,
                                                &Clock::system()};
        const auto started = std::chrono::steady_clock::now();
        auto events =
            SegmentedTranslation::run({segments, "en", "zh-Hans", engine, kWorkers, {}, services});
        int finished = 0;
        while (auto event = events.next())
            finished += event->type == SegmentTranslationEvent::Type::finished;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
        if (finished != kSegments) state.SkipWithError("not every segment was translated");
        const double ideal = std::chrono::duration<double>(kLatency).count() * kSegments / kWorkers;
        worstRatio = std::max(worstRatio, wall.count() / ideal);
        state.SetIterationTime(wall.count());
    }
    state.counters["ratio"] = worstRatio;
    state.counters["ideal_s"] =
        std::chrono::duration<double>(kLatency).count() * kSegments / kWorkers;
}
BENCHMARK(segmentedTranslationWallTime)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace
