#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace quillora::boundedjson {

// How deeply arrays and objects may sit inside each other in JSON the program reads from a
// file or a peer. Real documents (settings, model configs, tokenizers, service replies) stay
// below ten; the limit keeps every later walk, copy or dump of a document (all of which
// recurse once per level) far from the end of the stack.
inline constexpr int maxDepth = 128;

// nlohmann::json::parse of `text` with a nesting limit. The parse itself never recurses.
// Too deep a document fails like malformed text: with `allowExceptions`, by throwing
// nlohmann::json::parse_error; without, by returning a discarded value.
nlohmann::json parse(std::string_view text, bool allowExceptions = true, int depthLimit = maxDepth);

} // namespace quillora::boundedjson
