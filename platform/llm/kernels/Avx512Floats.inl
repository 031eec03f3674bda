// The AVX-512 float vector of the float kernels (attention, activations): 16 lanes, and the
// operations they are written in. Included inside an anonymous namespace by the files built
// with AVX-512, so each keeps its own copy.

struct Avx512 {
    static constexpr int kLanes = 16;
    static constexpr int kAccumulators = 16;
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
    static float first(F v) { return _mm512_cvtss_f32(v); }
    static float hmax(F v) { return _mm512_reduce_max_ps(v); }
    static float hsum(F v) { return _mm512_reduce_add_ps(v); }
    static F keepBelow(F s, int lane0, int limit) {
        const __m512i lanes = _mm512_add_epi32(
            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
            _mm512_set1_epi32(lane0));
        const __mmask16 seen = _mm512_cmplt_epi32_mask(lanes, _mm512_set1_epi32(limit));
        return _mm512_mask_blend_ps(seen, _mm512_set1_ps(-INFINITY), s);
    }
    // 16 rows of 16 halves (rows from `rows` on read as zero) into 16 rows of the transpose.
    static void transpose(const std::uint16_t* in, int stride, int rows, float* out, int ldo) {
        F r[16], t[16];
        for (int i = 0; i < 16; ++i)
            r[i] = i < rows ? widen(in + static_cast<std::size_t>(i) * stride) : zero();
        for (int i = 0; i < 16; i += 2) {
            t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
            t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
        }
        auto lo = [](F a, F b) {
            return _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(a), _mm512_castps_pd(b)));
        };
        auto hi = [](F a, F b) {
            return _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(a), _mm512_castps_pd(b)));
        };
        for (int i = 0; i < 16; i += 4) {
            r[i] = lo(t[i], t[i + 2]);
            r[i + 1] = hi(t[i], t[i + 2]);
            r[i + 2] = lo(t[i + 1], t[i + 3]);
            r[i + 3] = hi(t[i + 1], t[i + 3]);
        }
        for (int i = 0; i < 16; i += 8) {
            for (int j = 0; j < 4; ++j) {
                t[i + j] = _mm512_shuffle_f32x4(r[i + j], r[i + 4 + j], 0x88);
                t[i + 4 + j] = _mm512_shuffle_f32x4(r[i + j], r[i + 4 + j], 0xdd);
            }
        }
        for (int j = 0; j < 8; ++j) {
            r[j] = _mm512_shuffle_f32x4(t[j], t[8 + j], 0x88);
            r[8 + j] = _mm512_shuffle_f32x4(t[j], t[8 + j], 0xdd);
        }
        for (int i = 0; i < 16; ++i)
            store(out + static_cast<std::size_t>(i) * ldo, r[i]);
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
