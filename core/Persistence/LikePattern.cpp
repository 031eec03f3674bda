/*
 * Wraps text in wildcards, escaping its special characters in one pass.
 */
#include "core/Persistence/LikePattern.hpp"

namespace quillora {

std::string LikePattern::containing(std::string_view text) {
    std::string pattern = "%";
    pattern.reserve(text.size() + 2);
    for (const char c : text) {
        // The escape character is doubled too: a\% becomes %a\\\%%.
        if (c == '%' || c == '_' || c == escape) pattern += escape;
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

} // namespace quillora
