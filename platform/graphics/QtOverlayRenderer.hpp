#pragma once

#include "core/ImageTranslation/OverlayRenderer.hpp"

namespace quillora::platform {

// Measures and draws the translations of image translation with Qt's text layout: QTextLayout
// wraps at word boundaries, or anywhere in a word that is wider than the line (CJK text and
// long tokens), one pixel of the image being one point of the font. Uses only QImage and
// QPainter on the calling thread, which Qt allows off the interface thread; needs a
// QGuiApplication for its fonts.
class QtOverlayRenderer final : public OverlayRenderer {
public:
    // The CJK font of the program (fonts-wqy-microhei), which also covers Latin text.
    static constexpr const char* defaultFontName = "WenQuanYi Micro Hei";

    Size measure(const std::string& text, double fontSize, double maxWidth,
                 const std::string& fontName) const override;
    std::optional<Bitmap> render(Bitmap base, const std::vector<OverlayItem>& items,
                                 const std::string& fontName) const override;
    std::optional<Bitmap> renderAnnotated(Bitmap base, const std::vector<OverlayItem>& items,
                                          const std::string& fontName) const override;

private:
    std::optional<Bitmap> draw(Bitmap out, const std::vector<OverlayItem>& items,
                               const std::string& fontName, bool labels) const;
};

} // namespace quillora::platform
