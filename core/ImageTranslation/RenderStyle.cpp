/*
 * Clamps colour channels on construction, derives luminance and hex text from them, and maps
 * alignments to names and back through one table.
 */
#include "core/ImageTranslation/RenderStyle.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace quillora {

namespace {

double clampedChannel(double v) {
    // Negated because NaN fails every ordering test; `v <= 0` would let it through.
    if (!(v > 0)) return 0; // negative or NaN
    return v > 1 ? 1 : v;
}

double linearised(double v) {
    // Undoes the sRGB transfer curve, straight near black and a power above it: 0.5 gives about
    // 0.214.
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

constexpr std::array<std::pair<TextAlign, std::string_view>, 3> alignNames = {{
    {TextAlign::leading, "leading"},
    {TextAlign::center, "center"},
    {TextAlign::trailing, "trailing"},
}};

} // namespace

RGBSample::RGBSample(double r, double g, double b)
    : r(clampedChannel(r)), g(clampedChannel(g)), b(clampedChannel(b)) {}

double RGBSample::relativeLuminance() const {
    return 0.2126 * linearised(r) + 0.7152 * linearised(g) + 0.0722 * linearised(b);
}

std::string RGBSample::hexString() const {
    const auto byte = [](double v) { return static_cast<int>(std::round(v * 255)); };
    // Exactly "#", six digits and the terminator. Channels of at most 1 give at most 255, hence
    // two digits each.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(r), byte(g), byte(b));
    return text;
}

std::string_view toRaw(TextAlign align) {
    for (const auto& [value, name] : alignNames)
        if (value == align) return name;
    return "leading";
}

std::optional<TextAlign> textAlignFromRaw(std::string_view raw) {
    for (const auto& [value, name] : alignNames)
        if (name == raw) return value;
    return std::nullopt;
}

} // namespace quillora
