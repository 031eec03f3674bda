#pragma once

#include <string>
#include <string_view>

namespace quillora {

// Searches of the stores look for what the user typed, literally: "100%" finds "100%", not
// every text that contains "100". The statements pair the pattern with `LIKE ? ESCAPE '\'`.
struct LikePattern {
    // The escape character the statements name in their ESCAPE clause.
    static constexpr char escape = '\\';

    // "%" + `text` + "%" with every "%", "_" and escape character of `text` escaped, so that
    // LIKE matches `text` as a plain substring (ASCII letters still in either case).
    static std::string containing(std::string_view text);
};

} // namespace quillora
