#pragma once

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
std::string formURLEncode(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace quillora
