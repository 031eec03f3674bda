/*
 * Checks the review scheduler with a table of boxes and grades, comparing the new box and the due
 * time together, and then the conversion of raw numbers to grades.
 */
#include "core/Persistence/SRSScheduler.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using namespace std::chrono_literals;

TEST(SRSScheduler, movesThroughTheSixBoxesForEveryGrade) {
    // A fixed time makes each due time exact: now plus the wait.
    const auto now = std::chrono::system_clock::time_point(1'800'000'000s);
    struct Case {
        int box;
        SRSGrade grade;
        int newBox;
        std::chrono::seconds wait;
    };
    // From box 1 up, hard keeps the box and waits half of what good waits on arriving there:
    // reaching box 3 gives 604800s, and hard in box 3 gives 302400s. Again returns to box 0 for
    // 600s. Good in box 5 has no higher box and repeats its full wait.
    const std::vector<Case> cases = {
        {0, SRSGrade::again, 0, 600s},
        {0, SRSGrade::hard, 0, 600s},
        {0, SRSGrade::good, 1, 86400s},
        {1, SRSGrade::again, 0, 600s},
        {1, SRSGrade::hard, 1, 43200s},
        {1, SRSGrade::good, 2, 259200s},
        {2, SRSGrade::again, 0, 600s},
        {2, SRSGrade::hard, 2, 129600s},
        {2, SRSGrade::good, 3, 604800s},
        {3, SRSGrade::again, 0, 600s},
        {3, SRSGrade::hard, 3, 302400s},
        {3, SRSGrade::good, 4, 1209600s},
        {4, SRSGrade::again, 0, 600s},
        {4, SRSGrade::hard, 4, 604800s},
        {4, SRSGrade::good, 5, 2592000s},
        {5, SRSGrade::again, 0, 600s},
        {5, SRSGrade::hard, 5, 1296000s},
        {5, SRSGrade::good, 5, 2592000s},
        // Stored boxes outside the range count as the nearest end.
        {7, SRSGrade::hard, 5, 1296000s},
        {7, SRSGrade::good, 5, 2592000s},
        {-2, SRSGrade::hard, 0, 600s},
        {-2, SRSGrade::good, 1, 86400s},
    };
    for (const auto& c : cases) {
        const auto result = SRSScheduler::review(c.box, c.grade, now);
        EXPECT_EQ(result, (SRSScheduler::Result{c.newBox, now + c.wait}))
            << "box " << c.box << " grade " << toRaw(c.grade);
    }
}

TEST(SRSScheduler, gradesComeOnlyFromTheirThreeRawValues) {
    EXPECT_EQ(srsGradeFromRaw(0), SRSGrade::again);
    EXPECT_EQ(srsGradeFromRaw(1), SRSGrade::hard);
    EXPECT_EQ(srsGradeFromRaw(2), SRSGrade::good);
    // Numbers just outside 0 to 2 yield no grade instead of the nearest one, unlike boxes.
    EXPECT_EQ(srsGradeFromRaw(3), std::nullopt);
    EXPECT_EQ(srsGradeFromRaw(-1), std::nullopt);
}
