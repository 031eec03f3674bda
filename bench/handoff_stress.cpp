// Runs the bus hand-off's stress workload (the byte budget on what waits for the interface
// thread, the newest-only slot for hand-overs, and the merging of waiting commands) for a given
// number of rounds and reports any fault: a hand-over lost or taken twice, a lost wake-up, the
// budget exceeded or bytes never given back, a round the consumer did not see through; a round
// not over in time aborts through the watchdog. The bounded version of the same workload runs
// in ctest. Under ThreadSanitizer, from the source folder:
//   g++ -std=c++20 -O1 -g -fsanitize=thread -I. bench/handoff_stress.cpp -o handoff_stress
//
//   handoff_stress [--rounds N] [--producers P] [--items I] [--seed S]
#include "bench/StressCommandLine.hpp"
#include "tests/core/Base/HandOffStress.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    quillora::test::HandOffStressOptions options;
    quillora::bench::readStressOptions(
        argc, argv,
        {{"--rounds", [&](unsigned long long v) { options.rounds = v; }},
         {"--producers", [&](unsigned long long v) { options.producers = unsigned(v); }},
         {"--items", [&](unsigned long long v) { options.itemsPerProducer = unsigned(v); }},
         {"--seed", [&](unsigned long long v) { options.seed = v; }}},
        "[--rounds N] [--producers P] [--items I] [--seed S]");
    const auto result = quillora::test::runHandOffStress(options);
    std::printf("%llu rounds (%llu seen through) in %.1f s: %llu hand-overs offered, %llu taken, "
                "%llu replaced; %llu claims admitted, %llu refused; %llu commands asked for, "
                "%llu merged, %llu runs; %llu faults\n",
                static_cast<unsigned long long>(result.rounds),
                static_cast<unsigned long long>(result.completedRounds), result.seconds,
                static_cast<unsigned long long>(result.offered),
                static_cast<unsigned long long>(result.taken),
                static_cast<unsigned long long>(result.replaced),
                static_cast<unsigned long long>(result.claimed),
                static_cast<unsigned long long>(result.refused),
                static_cast<unsigned long long>(result.requested),
                static_cast<unsigned long long>(result.merged),
                static_cast<unsigned long long>(result.runs),
                static_cast<unsigned long long>(result.faults));
    if (result.faults) std::printf("first fault: %s\n", result.firstFault.c_str());
    return result.faults || result.completedRounds != result.rounds ? 1 : 0;
}
