#pragma once

#include <cstddef>

namespace quillora {

// Bounds on what other programs may hand in (the session bus, the quillora: scheme, a later
// start's arguments): the same everywhere, so no door is wider than another.
struct InputLimits {
    // A text to translate or to show, in bytes of UTF-8.
    static constexpr std::size_t maxOutsideTextBytes = 1024 * 1024;
    // Arguments a later start may hand over at once.
    static constexpr std::size_t maxHandedArguments = 64;
    // What a refusal says.
    static constexpr const char* tooLongMessage = "文本过长：最多 1 MiB（UTF-8）";
};

} // namespace quillora
