#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

// RFC 3986 percent-encoding of UTF-8 text: every byte except the unreserved characters
// A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex). Safe for query values, form values and
// path segments alike, and what request signatures over encoded values expect.
std::string percentEncode(std::string_view text);

// "name=value&name=value" with both sides percent-encoded, in the given order.
// Every %XX (either case of hex) turned back into its byte; "+" stays "+". Absent when a "%" is
// not followed by two hex digits or the bytes are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

std::string formURLEncode(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace quillora
