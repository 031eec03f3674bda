#pragma once

#include "core/Persistence/SRSGrade.hpp"

#include <array>
#include <chrono>

namespace quillora {

// The Leitner schedule of vocabulary reviews: six boxes with growing intervals. Pure
// arithmetic on a box and a time; it never reads a clock.
class SRSScheduler {
public:
    SRSScheduler() = delete;

    // The review interval of boxes 0 to 5, in seconds: 10 minutes, 1, 3, 7, 14 and 30 days.
    static constexpr std::array<double, 6> intervals = {600,    86400,   259200,
                                                        604800, 1209600, 2592000};
    static constexpr int maxBox = 5;

    struct Result {
        int box;
        std::chrono::system_clock::time_point dueAt;
        bool operator==(const Result&) const = default;
    };

    // again: back to box 0, due in 10 minutes. hard: stays in its box, due after half the
    // box's interval but at least 10 minutes. good: one box up (at most the last), due after
    // the new box's interval. A box outside 0...5 counts as the nearest end.
    static Result review(int box, SRSGrade grade, std::chrono::system_clock::time_point now);
};

} // namespace quillora
