/*
 * Computes a word's next box and due time from its box, the grade and the caller's time, storing
 * nothing.
 */
#include "core/Persistence/SRSScheduler.hpp"

#include <algorithm>

namespace quillora {

namespace {

std::chrono::system_clock::time_point after(std::chrono::system_clock::time_point now,
                                            double seconds) {
    return now + std::chrono::round<std::chrono::system_clock::duration>(
                     std::chrono::duration<double>(seconds));
}

} // namespace

SRSScheduler::Result SRSScheduler::review(int box, SRSGrade grade,
                                          std::chrono::system_clock::time_point now) {
    // Clamped first because the box indexes `intervals` below.
    const int current = std::clamp(box, 0, maxBox);
    switch (grade) {
    case SRSGrade::again:
        return {0, after(now, intervals[0])};
    case SRSGrade::hard:
        // From box 1 this gives 43200 s, or 12 hours; from box 0, half would be 300, so 600
        // applies.
        return {current, after(now, std::max(intervals[current] / 2, intervals[0]))};
    case SRSGrade::good: {
        // Box 5 stays at 5, due in 30 days.
        const int next = std::min(current + 1, maxBox);
        return {next, after(now, intervals[next])};
    }
    }
    return {0, after(now, intervals[0])};
}

} // namespace quillora
