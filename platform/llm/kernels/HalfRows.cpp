#include "platform/llm/kernels/HalfRows.hpp"

#include "platform/llm/kernels/CpuFeatures.hpp"
#include "platform/llm/kernels/Half.hpp"

#include <bit>

namespace quillora::platform::llm {
namespace {

bool useF16c() {
    static const bool has = CpuFeatures::current().hasAvx2Kernels();
    return has;
}

} // namespace

float halfToFloat(std::uint16_t bits) {
    return f16ToFloat(bits);
}

std::uint16_t floatToHalf(float value) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    const std::uint32_t magnitude = x & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u) { // infinity or NaN (kept quiet)
        return static_cast<std::uint16_t>(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u : 0));
    }
    if (magnitude >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u); // overflow
    if (magnitude < 0x38800000u) {
        // Subnormal or zero: the value in units of 2^-24, rounded to nearest even.
        if (magnitude < 0x33000000u) return static_cast<std::uint16_t>(sign);
        const int exponent = static_cast<int>(magnitude >> 23);
        const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
        const int shift = 126 - exponent; // 14..24
        const std::uint32_t rounded =
            (mantissa >> shift) +
            (((mantissa >> (shift - 1)) & 1u) &
             (((mantissa & ((1u << (shift - 1)) - 1)) != 0) | ((mantissa >> shift) & 1u)));
        return static_cast<std::uint16_t>(sign | rounded);
    }
    // Normal: rebias the exponent and round the 13 dropped bits to nearest even; a carry into
    // the exponent is the correct result (up to infinity, excluded above).
    const std::uint32_t rebased = magnitude - (112u << 23);
    const std::uint32_t rounded = (rebased + 0xFFFu + ((rebased >> 13) & 1u)) >> 13;
    return static_cast<std::uint16_t>(sign | rounded);
}

void halvesToFloats(const std::uint16_t* in, float* out, std::size_t count) {
    if (useF16c()) {
        kernels::halvesToFloatsF16c(in, out, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = f16ToFloat(in[i]);
}

void floatsToHalves(const float* in, std::uint16_t* out, std::size_t count) {
    if (useF16c()) {
        kernels::floatsToHalvesF16c(in, out, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = floatToHalf(in[i]);
}

} // namespace quillora::platform::llm
