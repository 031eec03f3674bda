#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::app {

// The model list of a local model server (Ollama): a plain GET of "/api/tags" on the server's
// root, answered by {"models": [{"name": …}, …]}.
struct LocalServerModels {
    // The list's address for a service endpoint: the endpoint without trailing "/" and
    // without a final "/v1" path segment (never "v1" elsewhere in the host or path), then
    // "/api/tags". Absent when the endpoint is no http(s) address with a host.
    static std::optional<std::string> tagsURL(std::string_view endpoint);
    // The names in the server's order. Throws the JSON error when the body has no "models"
    // list or an entry without a string "name".
    static std::vector<std::string> parseTags(std::string_view body);
};

} // namespace quillora::app
