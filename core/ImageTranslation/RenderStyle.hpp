#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// An opaque colour, each channel 0 to 1.
struct RGBSample {
    double r = 0;
    double g = 0;
    double b = 0;

    RGBSample() = default;
    // Each channel clamped to 0...1; a negative value or NaN becomes 0.
    RGBSample(double r, double g, double b);

    static RGBSample black() { return {0, 0, 0}; }
    static RGBSample white() { return {1, 1, 1}; }

    // The WCAG 2 relative luminance, 0 to 1.
    double relativeLuminance() const;
    // "#RRGGBB", upper-case, channels rounded half away from zero.
    std::string hexString() const;

    bool operator==(const RGBSample&) const = default;
};

enum class TextAlign { leading, center, trailing };
std::string_view toRaw(TextAlign align);
std::optional<TextAlign> textAlignFromRaw(std::string_view raw);

// How one translated text is drawn.
struct RenderStyle {
    // In pixels of the image.
    double fontSize = 0;
    RGBSample color;
    // The colour estimated behind the text; the label fill of annotated rendering.
    RGBSample backgroundColor;
    // Recorded for callers; the renderer lays text out from the leading edge regardless.
    TextAlign alignment = TextAlign::leading;
    int fontWeight = 400;
    // Alpha of the text in plain rendering, 0 to 1.
    double opacity = 1;

    bool operator==(const RenderStyle&) const = default;
};

} // namespace quillora
