// AVX2 + FMA float loops: four independent accumulators hide the multiply-add latency.
#include "platform/llm/kernels/VectorOps.hpp"

#include <immintrin.h>

namespace quillora::platform::llm::kernels {

// Summing in separate lanes adds the products in a different order from a plain loop, so the last
// bits of the result can differ from it. Neither input needs alignment.
float dotAvx2(const float* a, const float* b, int n) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
        acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), acc2);
        acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), acc3);
    }
    // Takes the whole vectors left after the unrolled loop: n = 45 goes as 32, then 8, then 5
    // single elements.
    for (; i + 8 <= n; i += 8)
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    const __m256 acc = _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
    // Folds eight lanes to four, then two, then one.
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    float sum = _mm_cvtss_f32(s);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Updates out in place. Elements don't depend on each other, so there are no partial sums to
// combine, and n below 8 goes straight to the scalar loop.
void addScaledAvx2(float* out, const float* v, float w, int n) {
    const __m256 weight = _mm256_set1_ps(w);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i,
                         _mm256_fmadd_ps(weight, _mm256_loadu_ps(v + i), _mm256_loadu_ps(out + i)));
    for (; i < n; ++i)
        out[i] += w * v[i];
}

} // namespace quillora::platform::llm::kernels
