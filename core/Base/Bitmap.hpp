#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillora {

// The pixel buffer of the image code: 8-bit RGBA, alpha premultiplied and last, device RGB,
// top row first, rows packed (4 * width bytes each). A value type; copying copies the pixels.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Bitmap() = default;
    // A width x height bitmap of transparent black; negative sizes count as 0.
    Bitmap(int width, int height);

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * 4; }
    // The first byte of pixel (x, y); no bounds check.
    std::uint8_t* pixel(int x, int y) { return pixels.data() + offset(x, y); }
    const std::uint8_t* pixel(int x, int y) const { return pixels.data() + offset(x, y); }

    bool operator==(const Bitmap&) const = default;

private:
    std::size_t offset(int x, int y) const {
        return static_cast<std::size_t>(y) * bytesPerRow() + static_cast<std::size_t>(x) * 4;
    }
};

} // namespace quillora
