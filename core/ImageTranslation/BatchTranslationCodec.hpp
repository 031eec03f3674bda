#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The numbered plain text in which all blocks of a screenshot travel to an engine in one
// request: "1. first\n2. second". Engines answer in many styles ("1)", "1、", "1：", remarks
// before the list, entries broken over lines), so the reply is read leniently but must give
// every entry a text; otherwise the caller translates block by block. Pure functions.
namespace BatchTranslationCodec {

// Each text numbered from 1 with ". ", its line feeds made spaces, joined by line feeds
// (none after the last); "" for no texts.
std::string encode(const std::vector<std::string>& texts);

// Exactly `count` translations in entry order, each trimmed of spaces and tabs; absent when
// `count` is below 1 or any entry stays empty. A line begins an entry when it starts with a
// number of up to four ASCII digits followed by one of . ) 、 。 : ： ） ． ; any other line
// (a number out of range included, number and all) continues the last entry begun, and lines
// before the first entry are dropped. A repeated entry number appends to that entry. Lines end
// at LF; a CR before it belongs to the line break.
std::optional<std::vector<std::string>> decode(std::string_view reply, int count);

} // namespace BatchTranslationCodec
} // namespace quillora
