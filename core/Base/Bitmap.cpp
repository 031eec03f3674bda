/*
 * Allocates zeroed pixels from the clamped members, because the parameters of the same name may be
 * negative.
 */
#include "core/Base/Bitmap.hpp"

#include <algorithm>

namespace quillora {

Bitmap::Bitmap(int width, int height)
    : width(std::max(width, 0)), height(std::max(height, 0)),
      pixels(static_cast<std::size_t>(this->width) * static_cast<std::size_t>(this->height) * 4,
             0) {}

} // namespace quillora
