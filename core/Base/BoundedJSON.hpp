#pragma once

#include <nlohmann/json.hpp>

#include <string>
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
// Bytes that are not UTF-8 (a peer's reply, a file edited by hand) read as U+FFFD first:
// nlohmann would refuse the whole document over one bad byte inside a string.
nlohmann::json parse(std::string_view text, bool allowExceptions = true, int depthLimit = maxDepth);

// The document (a json or an ordered_json, whose members keep their order) as compact text,
// with any string that is not UTF-8 written with U+FFFD in place of its bad bytes (nlohmann's
// own dump throws, which would fail a whole request).
template <class Document> std::string dump(const Document& document) {
    return document.dump(-1, ' ', false, Document::error_handler_t::replace);
}

} // namespace quillora::boundedjson
