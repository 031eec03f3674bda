#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/Base/Geometry.hpp"
#include "core/ImageTranslation/RenderStyle.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// One text to draw onto a screenshot.
struct OverlayItem {
    // Where the text goes, in image pixels from the top-left corner, y down.
    Rect pixelRect;
    std::string text;
    RenderStyle style;
};

// How a translated image was made.
enum class RenderMode {
    // The recognised text was painted out and every translation drawn in its place.
    overlayReplace,
    // Some text could not be replaced well; those translations are drawn as labels.
    floating,
    // Recognition was too uncertain to paint anything out; every translation is a label over
    // the unchanged image.
    sideBySide,
};
std::string_view toRaw(RenderMode mode);
std::optional<RenderMode> renderModeFromRaw(std::string_view raw);

// The measurements behind a render mode.
struct QualityFlags {
    // Some translation does not fit its box even at the smallest font size.
    bool overflow = false;
    bool fontFallbackUsed = false;
    // The worst inpainting score, 0 to 1.
    double inpaintScore = 1;
    // The worst recognition confidence, 0 to 1.
    double ocrConfidence = 1;

    bool operator==(const QualityFlags&) const = default;
};

// Lays text out and draws it onto bitmaps (Qt's text layout in the platform layer). Text is
// wrapped at word boundaries (anywhere in CJK text) to the given width and laid out from the
// top-left corner; lines below the rectangle are not drawn. Safe to call from any thread.
class OverlayRenderer {
public:
    virtual ~OverlayRenderer() = default;

    // The size `text` needs at `fontSize` pixels, wrapped at `maxWidth` (unlimited at 0 or
    // less); zero for empty text or a size of 0 or less.
    virtual Size measure(const std::string& text, double fontSize, double maxWidth,
                         const std::string& fontName) const = 0;
    // `base` (taken by value: a caller done with its bitmap moves it in, and a screen-sized
    // copy is saved) with each item's text drawn in its colour at its opacity, later items over
    // earlier ones; items with empty text or an empty rectangle are skipped. Absent for an
    // empty base.
    virtual std::optional<Bitmap> render(Bitmap base, const std::vector<OverlayItem>& items,
                                         const std::string& fontName) const = 0;
    // The same with a label behind each text: the rectangle grown by 3 pixels, corners of
    // min(0.25 x its height, 6), filled with the background colour at 0.95 and outlined in the
    // text colour at 0.35; the text at full opacity.
    virtual std::optional<Bitmap> renderAnnotated(Bitmap base,
                                                  const std::vector<OverlayItem>& items,
                                                  const std::string& fontName) const = 0;

    // The label geometry of renderAnnotated, for every implementation.
    static constexpr double labelPadding = 3;
    static Rect labelRect(const Rect& item) {
        return {item.x - labelPadding, item.y - labelPadding, item.width + 2 * labelPadding,
                item.height + 2 * labelPadding};
    }
    static double labelCornerRadius(const Rect& label) {
        return std::min(0.25 * label.height, 6.0);
    }
};

} // namespace quillora
