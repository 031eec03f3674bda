#pragma once

#include "core/Base/Geometry.hpp"

#include <string>
#include <string_view>

namespace quillora::app {

// The text form of a rectangle kept in the user defaults: "{{x, y}, {w, h}}", screen points,
// y upward. Earlier releases and other tools wrote the same form, so reading is lenient.
namespace RectText {

// Numbers in their shortest exact form ("{{10, 20.5}, {420, 400}}").
std::string format(const Rect& rect);

// Reads the first four numbers of the text in order, ignoring braces, commas and spaces; a
// missing number reads 0, so a text without numbers gives the empty rectangle.
Rect parse(std::string_view text);

} // namespace RectText
} // namespace quillora::app
