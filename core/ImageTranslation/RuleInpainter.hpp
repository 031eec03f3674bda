#pragma once

#include "core/ImageTranslation/InpaintProvider.hpp"

namespace quillora {

// The program's inpainter: each masked run of a row becomes a linear blend between the pixels
// left and right of it (the crop's mean colour when neither exists). Screen text sits on flat
// or gently graded backgrounds, where this is invisible; it is poor on photographs, which the
// score says: it falls as the colours beside the text change from row to row (a seam) and as
// the two sides of a run differ by more than 96 levels (an edge running through the text).
// Stateless; any number of threads may call it at once.
class RuleInpainter final : public InpaintProvider {
public:
    Result inpaint(const Bitmap& image, const Bitmap& mask) const override;

    // A pixel of the mask marks text above this sum of its colour bytes.
    static constexpr int maskThreshold = 384;
};

} // namespace quillora
