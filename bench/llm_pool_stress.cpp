// Runs the thread pool's stress workload for a given number of rounds and reports any fault:
// an index run twice or not at all, a lost exception, or (through the watchdog) a round that
// stops making progress. The bounded version of the same workload runs in ctest.
//
//   llm_pool_stress [--rounds N] [--threads T] [--seed S]
// Threads default to twice the cores plus one, so workers are descheduled mid-round.
#include "bench/StressCommandLine.hpp"
#include "tests/platform/llm/kernels/PoolStress.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    quillora::test::PoolStressOptions options;
    quillora::bench::readStressOptions(
        argc, argv,
        {{"--rounds", [&](unsigned long long v) { options.rounds = v; }},
         {"--threads", [&](unsigned long long v) { options.threads = unsigned(v); }},
         {"--seed", [&](unsigned long long v) { options.seed = v; }}},
        "[--rounds N] [--threads T] [--seed S]");
    std::printf("pool stress: %llu rounds, %u threads on %u cores, seed %llu\n",
                static_cast<unsigned long long>(options.rounds), options.threads,
                std::thread::hardware_concurrency(), static_cast<unsigned long long>(options.seed));
    const auto result = quillora::test::runPoolStress(options);
    std::printf("%llu rounds (%llu completed, %llu cancelled mid-round), %llu pools destroyed, "
                "%.1f s, %llu faults%s%s\n",
                static_cast<unsigned long long>(result.rounds),
                static_cast<unsigned long long>(result.completedRounds),
                static_cast<unsigned long long>(result.cancelledRounds),
                static_cast<unsigned long long>(result.poolsDestroyed), result.seconds,
                static_cast<unsigned long long>(result.faults), result.faults ? ": first " : "",
                result.firstFault.c_str());
    return result.faults == 0 && result.completedRounds == result.rounds ? 0 : 1;
}
