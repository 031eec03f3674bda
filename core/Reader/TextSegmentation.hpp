#pragma once

#include "core/Reader/ReaderSegment.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Free text (pasted text, a text or Markdown file, a PDF's text layer) to reader segments.
// It understands a small line-oriented part of Markdown: code fenced by ``` lines, "#"
// headings, ">" quotations and bulleted or numbered list items. Hard-wrapped lines are joined
// back into paragraphs (without a space between CJK neighbours), and every block longer than
// maxSegmentLength is cut at sentence ends, or at white space when a sentence is too long.
// Lengths are user-perceived characters. Pure functions; safe from any thread.
namespace TextSegmentation {

inline constexpr std::size_t maxSegmentLength = 1600;

// The segments of a text, numbered 0, 1, 2, ...; no segment for blank text.
std::vector<ReaderSegment> segments(std::string_view text);

// A bullet ("-*+•·") followed by a space, or one to three number characters followed by
// "." or ")" and a space, or by "、" or "）". The line must already be trimmed.
bool isListItem(std::string_view trimmedLine);

// 1 to 6 leading "#" followed by a space (U+0020); absent otherwise.
std::optional<int> headingLevel(std::string_view line);

// Joins lines with one space, or with nothing where either neighbour is a CJK character.
// Lines are not trimmed.
std::string joinHardWrapped(const std::vector<std::string>& lines);

// True when the text ends, closing quotes and brackets aside, with "。．.!?！？…;；:：".
bool endsWithTerminalPunctuation(std::string_view text);

// Pieces of at most `limit` characters whose concatenation is the text: sentences packed
// greedily, a sentence longer than the limit cut after the last white space among its last
// 200 characters (or at the limit exactly). A text within the limit is its own one piece.
std::vector<std::string> splitLongText(std::string_view text, std::size_t limit);

// Spaces (Unicode Zs, no-break and ideographic spaces included) and tabs removed from both ends.
std::string trimmedLineWhitespace(std::string_view text);

} // namespace TextSegmentation
} // namespace quillora
