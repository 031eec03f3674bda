/*
 * Converts a review grade to its integer and back; a new grade needs a case in the switch too.
 */
#include "core/Persistence/SRSGrade.hpp"

namespace quillora {

int toRaw(SRSGrade grade) {
    return static_cast<int>(grade);
}

std::optional<SRSGrade> srsGradeFromRaw(int raw) {
    switch (raw) {
    case 0:
        return SRSGrade::again;
    case 1:
        return SRSGrade::hard;
    case 2:
        return SRSGrade::good;
    default:
        return std::nullopt;
    }
}

} // namespace quillora
