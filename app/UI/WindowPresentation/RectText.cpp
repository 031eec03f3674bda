/*
 * Writes a rectangle as text and reads its numbers back. format() prints the shortest digits that
 * convert back to an equal double, and parse() scans for whatever looks like a number and skips
 * the rest, so finite values survive the round trip.
 */
#include "app/UI/WindowPresentation/RectText.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quillora::app::RectText {

namespace {

std::string number(double value) {
    if (!std::isfinite(value)) value = 0;
    if (value == 0) value = 0; // no "-0"
    // Plain decimals, as the form has always been written; the shortest that reads back exact.
    std::array<char, 64> buffer{};
    char* const first = buffer.data();
    char* const last = first + buffer.size();
    // Fixed notation spells out the whole magnitude: 1e100 takes 101 digits and does not fit in 64
    // characters, so the second call writes 1e+100, which strtod also reads.
    std::to_chars_result written = std::to_chars(first, last, value, std::chars_format::fixed);
    if (written.ec != std::errc()) written = std::to_chars(first, last, value);
    if (written.ec != std::errc()) return "0";
    return std::string(first, written.ptr);
}

bool startsNumber(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') return true;
    if ((c == '-' || c == '+' || c == '.') && at + 1 < text.size()) {
        const char next = text[at + 1];
        // Lets "-.5" through; for "-." without a digit strtod consumes nothing, and parse() steps
        // past it.
        return (next >= '0' && next <= '9') || (c != '.' && next == '.');
    }
    return false;
}

} // namespace

std::string format(const Rect& rect) {
    return "{{" + number(rect.x) + ", " + number(rect.y) + "}, {" + number(rect.width) + ", " +
           number(rect.height) + "}}";
}

Rect parse(std::string_view text) {
    std::array<double, 4> values{};
    std::size_t found = 0;
    const std::string copy(text); // strtod needs a terminated string
    std::size_t at = 0;
    while (at < copy.size() && found < values.size()) {
        if (!startsNumber(copy, at)) {
            ++at;
            continue;
        }
        char* end = nullptr;
        const double value = std::strtod(copy.c_str() + at, &end);
        const auto consumed = static_cast<std::size_t>(end - (copy.c_str() + at));
        if (consumed == 0) {
            ++at;
            continue;
        }
        // An overflow such as 1e999 comes back infinite and is stored as 0, yet still takes its
        // place among the four.
        values[found++] = std::isfinite(value) ? value : 0;
        at += consumed;
    }
    return Rect(values[0], values[1], values[2], values[3]);
}

} // namespace quillora::app::RectText
