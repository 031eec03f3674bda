#pragma once

#include "core/Base/Bitmap.hpp"
#include "core/Errors/DomainError.hpp"

namespace quillora {

// Paints the text out of a small crop of a screenshot. The mask has the crop's size; a pixel
// belongs to the text when its red, green and blue bytes add up to more than 384 (white on
// black). Implementations must allow concurrent calls: the pipeline paints the crops of one
// screenshot in parallel on the same provider.
class InpaintProvider {
public:
    struct Result {
        // The painted crop, the same size as the input.
        Bitmap image;
        // How well it went, 0 (poor) to 1 (good).
        double score = 0;
    };

    virtual ~InpaintProvider() = default;
    // Throws InpaintError when the two cannot be painted together.
    virtual Result inpaint(const Bitmap& image, const Bitmap& mask) const = 0;
};

class InpaintError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.Inpaint";
    enum class Kind { sizeMismatch };

    static InpaintError sizeMismatch() { return InpaintError(Kind::sizeMismatch); }
    Kind kind() const { return kind_; }

private:
    explicit InpaintError(Kind kind)
        : DomainError(errorDomain, static_cast<long>(kind), "图像与遮罩尺寸不一致"), kind_(kind) {}
    Kind kind_;
};

} // namespace quillora
