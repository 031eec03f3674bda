#pragma once

#include <cstddef>
#include <cstdint>

namespace quillora::platform::llm {

// Rows of IEEE half floats, the key-value cache's storage format (half the memory of floats,
// and 11 significant bits, finer than the int8 rounding the projections already apply).
// Conversions round to nearest even; they use F16C where the CPU has it.
void halvesToFloats(const std::uint16_t* in, float* out, std::size_t count);
void floatsToHalves(const float* in, std::uint16_t* out, std::size_t count);

// The portable conversions the vector ones are tested against.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t bits);

namespace kernels {
// Defined in HalfRows_avx2.cpp (built with -mf16c); only called when CpuFeatures has F16C.
void halvesToFloatsF16c(const std::uint16_t* in, float* out, std::size_t count);
void floatsToHalvesF16c(const float* in, std::uint16_t* out, std::size_t count);
} // namespace kernels

} // namespace quillora::platform::llm
