#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::base64 {

// Standard alphabet with padding.
std::string encode(std::string_view bytes);
// Accepts the standard alphabet with or without padding; absent on any other character.
std::optional<std::string> decode(std::string_view text);

} // namespace quillora::base64
