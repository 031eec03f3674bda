// AVX-512 instance of the blocked prompt attention: 16 lanes, 32 rows a tile, 16 accumulators.
#include "platform/llm/kernels/AttentionTile.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// See QuantizedMatrix_avx512.cpp: g++ 12 warns inside its own AVX-512 headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace quillora::platform::llm::kernels {
namespace {

struct Avx512 {
    static constexpr int kLanes = 16;
    static constexpr int kAccumulators = 16;
    static constexpr int kMaxValueVectors = 8;
    using F = __m512;

    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F set1(float x) { return _mm512_set1_ps(x); }
    static F zero() { return _mm512_setzero_ps(); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    static F fmadd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F widen(const std::uint16_t* p) {
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static F keepVisible(F s, F visible, int key) {
        const __mmask16 seen =
            _mm512_cmp_ps_mask(visible, _mm512_set1_ps(static_cast<float>(key)), _CMP_GT_OQ);
        return _mm512_mask_blend_ps(seen, _mm512_set1_ps(-INFINITY), s);
    }
    // e^x to about 1 ulp: x = n·ln2 + r with |r| ≤ ln2/2, a degree-7 polynomial for e^r, scaled
    // by 2^n. Below −87.3 (e^x under the smallest normal float) the result is 0, so −inf gives 0.
    static F exp(F x) {
        const __mmask16 small = _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.3f), _CMP_LT_OQ);
        x = _mm512_min_ps(x, _mm512_set1_ps(88.3f));
        x = _mm512_max_ps(x, _mm512_set1_ps(-87.3f));
        const F n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        F r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
        r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
        F p = _mm512_set1_ps(1.9875691500e-4f);
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
        p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
        return _mm512_maskz_scalef_ps(static_cast<__mmask16>(~small), p, n);
    }
};

#include "platform/llm/kernels/AttentionTile.inl"

} // namespace

void attendTileAvx512(const AttentionTile& tile) {
    attendTile<Avx512>(tile);
}

} // namespace quillora::platform::llm::kernels
