// AVX-512 SwiGLU and activation rounding: a run of 16 columns is one vector.
#include "platform/llm/kernels/Activations.hpp"

#include <cmath>
#include <cstddef>

#include "platform/llm/kernels/Avx512Intrinsics.hpp"

namespace quillora::platform::llm::kernels {
namespace {

#include "platform/llm/kernels/Avx512Floats.inl"

} // namespace

void swiGluPairsAvx512(const float* gateUp, float* out, int pairs) {
    const __m512 one = _mm512_set1_ps(1.0f);
    for (int p = 0; p < pairs; ++p) {
        const __m512 g = _mm512_loadu_ps(gateUp + 32 * p);
        const __m512 u = _mm512_loadu_ps(gateUp + 32 * p + 16);
        const __m512 e = Avx512::exp(_mm512_sub_ps(_mm512_setzero_ps(), g));
        _mm512_storeu_ps(out + 16 * p, _mm512_mul_ps(_mm512_div_ps(g, _mm512_add_ps(one, e)), u));
    }
}

void quantizeGroupAvx512(const float* in, std::int8_t* q, float& step, float& sum) {
    __m512 v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = _mm512_loadu_ps(in + 16 * i);
    const __m512 highest = _mm512_max_ps(_mm512_max_ps(_mm512_abs_ps(v[0]), _mm512_abs_ps(v[1])),
                                         _mm512_max_ps(_mm512_abs_ps(v[2]), _mm512_abs_ps(v[3])));
    step = _mm512_reduce_max_ps(highest) / 127.0f;
    sum = _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(v[0], v[1]), _mm512_add_ps(v[2], v[3])));
    const __m512 inverse = _mm512_set1_ps(step > 0.0f ? 1.0f / step : 0.0f);
    // Rounded to nearest even (the default rounding mode) and saturated: |x|·inverse is at most
    // 127 and a hair, so saturation only ever trims that hair.
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes =
            _mm512_cvtsepi32_epi8(_mm512_cvtps_epi32(_mm512_mul_ps(v[i], inverse)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16 * i), bytes);
    }
}

} // namespace quillora::platform::llm::kernels
