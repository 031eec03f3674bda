/*
 * Converts a service category to its text form and back; both functions must use the same words
 * for a category to survive the round trip.
 */
#include "core/Engines/Auxiliary/AuxServiceDescriptor.hpp"

namespace quillora {

std::string_view toRaw(AuxServiceDescriptor::Category category) {
    switch (category) {
    case AuxServiceDescriptor::Category::ocr:
        return "ocr";
    case AuxServiceDescriptor::Category::tts:
        return "tts";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "ocr";
}

std::optional<AuxServiceDescriptor::Category> auxServiceCategoryFromRaw(std::string_view raw) {
    if (raw == "ocr") return AuxServiceDescriptor::Category::ocr;
    if (raw == "tts") return AuxServiceDescriptor::Category::tts;
    return std::nullopt;
}

} // namespace quillora
