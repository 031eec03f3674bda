#pragma once

#include "core/OCR/OCRResult.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Puts recognised lines back together as paragraphs. Lines are read top to bottom; a vertical
// gap larger than a fraction of a line's height starts a new paragraph. Pure functions.
namespace OCRSegmentation {

// The gap, as a fraction of the lower line's height, beyond which a new paragraph begins.
// Every caller uses it.
inline constexpr double paragraphGapFactor = 0.9;

// Paragraphs as lists of indices into `lines`, top to bottom; no paragraph is empty. Lines
// are ordered by the top edge of their box, highest first; lines with equal tops keep their
// input order, and the horizontal position plays no part. A line starts a new paragraph when
// the space between the bottom of the line before it and its own top exceeds
// `gapFactor` times its height (at least 0.0001); overlapping lines never do.
std::vector<std::vector<int>> paragraphIndexGroups(std::span<const OCRLine> lines,
                                                   double gapFactor);

// The readable text: each paragraph's lines joined by joinLines, paragraphs separated by one
// blank line. Nothing is trimmed; lines with empty text still take part. No lines give "".
std::string assemble(std::span<const OCRLine> lines, double gapFactor);

// The same paragraphs as a layout: one region "r0" (reading order 0) holding paragraphs
// "p0", "p1", ... in order; no lines give no regions.
std::vector<OCRRegion> assembleStructured(std::span<const OCRLine> lines, double gapFactor);

// The text of one paragraph: lines joined by one space, or by nothing once CJK text is
// involved (in the line to append or anywhere in the text joined so far), since CJK writing
// puts no spaces between words.
std::string joinLines(std::span<const std::string> lines);

// True when the text holds a CJK ideograph (U+4E00-U+9FFF, Extension A U+3400-U+4DBF), kana
// (U+3040-U+30FF) or a Hangul syllable (U+AC00-U+D7AF). Full-width punctuation and the
// supplementary ideograph planes do not count.
bool containsCJK(std::string_view text);

} // namespace OCRSegmentation
} // namespace quillora
