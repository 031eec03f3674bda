// F16C conversions of half-float rows, eight values per instruction.
#include "platform/llm/kernels/HalfRows.hpp"

#include <immintrin.h>

namespace quillora::platform::llm::kernels {

void halvesToFloatsF16c(const std::uint16_t* in, float* out, std::size_t count) {
    std::size_t i = 0;
    // With count = 19 the vector loop handles 0 to 7 and 8 to 15, and the scalar loop the last
    // three.
    for (; i + 8 <= count; i += 8) {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(bits));
    }
    for (; i < count; ++i)
        out[i] = _cvtsh_ss(in[i]);
}

void floatsToHalvesF16c(const float* in, std::uint16_t* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The rounding mode is part of the instruction, so the thread's current rounding setting
        // does not matter.
        const __m128i bits = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bits);
    }
    // The tail names the same mode, so a value converts alike wherever it sits in the row.
    for (; i < count; ++i)
        out[i] = _cvtss_sh(in[i], _MM_FROUND_TO_NEAREST_INT);
}

} // namespace quillora::platform::llm::kernels
