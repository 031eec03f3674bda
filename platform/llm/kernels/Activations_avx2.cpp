// AVX2 SwiGLU: a run of 16 columns is two vectors.
#include "platform/llm/kernels/Activations.hpp"

#include <immintrin.h>

#include <cmath>
#include <cstddef>

namespace quillora::platform::llm::kernels {
namespace {

#include "platform/llm/kernels/Avx2Floats.inl"

} // namespace

// Uses unaligned loads and stores, so neither gateUp nor out needs 32-byte alignment.
void swiGluPairsAvx2(const float* gateUp, float* out, int pairs) {
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int p = 0; p < pairs; ++p) {
        // With p = 1 and half = 1 the gate loads from index 40, its partner from 56, and the
        // product lands at 24.
        for (int half = 0; half < 2; ++half) {
            const __m256 g = _mm256_loadu_ps(gateUp + 32 * p + 8 * half);
            const __m256 u = _mm256_loadu_ps(gateUp + 32 * p + 16 + 8 * half);
            // e is e^-g, so g / (1 + e) below is the gate.
            const __m256 e = Avx2::exp(_mm256_sub_ps(_mm256_setzero_ps(), g));
            _mm256_storeu_ps(out + 16 * p + 8 * half,
                             _mm256_mul_ps(_mm256_div_ps(g, _mm256_add_ps(one, e)), u));
        }
    }
}

} // namespace quillora::platform::llm::kernels
