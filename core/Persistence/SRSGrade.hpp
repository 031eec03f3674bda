#pragma once

#include <optional>

namespace quillora {

// The answer given on a review card.
enum class SRSGrade {
    again = 0, // not remembered
    hard = 1,  // remembered with difficulty
    good = 2,  // remembered
};

int toRaw(SRSGrade grade);
// Absent for any value other than 0, 1 or 2.
std::optional<SRSGrade> srsGradeFromRaw(int raw);

} // namespace quillora
