// AVX2 + FMA path: one group of 64 columns (32 packed bytes) per register. Nibbles are used as
// unsigned bytes against the signed int8 activations (vpmaddubsw), pairs widened with vpmaddwd;
// the largest partial sum, 2·15·127·2, fits the 16-bit lanes without saturating.
#include "platform/llm/kernels/MatrixKernels.hpp"

#include <immintrin.h>

namespace quillora::platform::llm::kernels {
namespace {

// Tokens handled per pass over a row: enough accumulators to reuse each unpacked weight
// register several times, few enough to stay within the 16 YMM registers.
constexpr int kTokenChunk = 4;

inline float horizontalSum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Scales and biases in the stored format, widened exactly: bf16 is the high half of a float,
// f16 goes through the F16C conversion.
template <HalfType T> inline float scaleAt(const void* base, std::size_t i) {
    if constexpr (T == HalfType::f32) {
        return static_cast<const float*>(base)[i];
    } else {
        const std::uint16_t bits = static_cast<const std::uint16_t*>(base)[i];
        if constexpr (T == HalfType::bf16) {
            return _mm_cvtss_f32(_mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(bits) << 16)));
        } else {
            return _cvtsh_ss(bits);
        }
    }
}

template <HalfType T> inline __m256 eightScales(const void* base, std::size_t i) {
    if constexpr (T == HalfType::f32) {
        return _mm256_loadu_ps(static_cast<const float*>(base) + i);
    } else {
        const __m128i bits = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(static_cast<const std::uint16_t*>(base) + i));
        if constexpr (T == HalfType::bf16) {
            return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
        } else {
            return _mm256_cvtph_ps(bits);
        }
    }
}

// Adds Σ bias·sum over the row's groups into acc (lane-wise) and reduces both terms at once.
template <HalfType T>
inline float withBiasTerm(const void* biases, std::size_t first, const float* sums, int groups,
                          __m256 acc) {
    int g = 0;
    for (; g + 8 <= groups; g += 8) {
        acc = _mm256_fmadd_ps(eightScales<T>(biases, first + g), _mm256_loadu_ps(sums + g), acc);
    }
    float tail = 0.0f;
    for (; g < groups; ++g)
        tail += scaleAt<T>(biases, first + g) * sums[g];
    return horizontalSum(acc) + tail;
}

template <int Tokens, HalfType T>
void rowForTokens(const QuantizedMatrix::Packed& w, int r, const ActivationBlock& x, int t0,
                  float* y, std::size_t ldy) {
    const std::uint8_t* nib = w.nibbles + static_cast<std::size_t>(r) * w.rowBytes;
    const std::size_t first = static_cast<std::size_t>(r) * w.paddedGroups;
    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    const __m256i ones = _mm256_set1_epi16(1);

    __m256 acc[Tokens];
    for (int t = 0; t < Tokens; ++t)
        acc[t] = _mm256_setzero_ps();

    for (int g = 0; g < w.paddedGroups; ++g) {
        const __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(nib + g * 32));
        const __m256i lo = _mm256_and_si256(bytes, lowMask);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), lowMask);
        const __m256 scale = _mm256_set1_ps(scaleAt<T>(w.scales, first + g));
        const std::size_t offset = static_cast<std::size_t>(g >> 1) * 128 + (g & 1) * 32;
        for (int t = 0; t < Tokens; ++t) {
            const std::int8_t* q = x.values + (t0 + t) * x.valueStride + offset;
            const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64));
            const __m256i pairs =
                _mm256_add_epi16(_mm256_maddubs_epi16(lo, even), _mm256_maddubs_epi16(hi, odd));
            const __m256 dot = _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, ones));
            const __m256 step = _mm256_loadu_ps(x.stepLanes + (t0 + t) * x.stepStride + g * 8);
            acc[t] = _mm256_fmadd_ps(dot, _mm256_mul_ps(scale, step), acc[t]);
        }
    }
    for (int t = 0; t < Tokens; ++t) {
        const float* sums = x.sums + (t0 + t) * x.sumStride;
        y[static_cast<std::size_t>(t0 + t) * ldy + r] =
            withBiasTerm<T>(w.biases, first, sums, w.paddedGroups, acc[t]);
    }
}

template <HalfType T>
void rows(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd, const ActivationBlock& x,
          float* y, std::size_t ldy) {
    for (int r0 = rowBegin; r0 < rowEnd; r0 += kRowBlock) {
        const int r1 = r0 + kRowBlock < rowEnd ? r0 + kRowBlock : rowEnd;
        int t = 0;
        for (; t + kTokenChunk <= x.tokens; t += kTokenChunk) {
            for (int r = r0; r < r1; ++r)
                rowForTokens<kTokenChunk, T>(w, r, x, t, y, ldy);
        }
        const int left = x.tokens - t;
        for (int r = r0; r < r1; ++r) {
            switch (left) {
            case 3:
                rowForTokens<3, T>(w, r, x, t, y, ldy);
                break;
            case 2:
                rowForTokens<2, T>(w, r, x, t, y, ldy);
                break;
            case 1:
                rowForTokens<1, T>(w, r, x, t, y, ldy);
                break;
            default:
                break;
            }
        }
    }
}

} // namespace

void matrixKernelAvx2(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd,
                      const ActivationBlock& x, float* y, std::size_t ldy) {
    switch (w.scaleType) {
    case HalfType::bf16:
        rows<HalfType::bf16>(w, rowBegin, rowEnd, x, y, ldy);
        break;
    case HalfType::f16:
        rows<HalfType::f16>(w, rowBegin, rowEnd, x, y, ldy);
        break;
    case HalfType::f32:
        rows<HalfType::f32>(w, rowBegin, rowEnd, x, y, ldy);
        break;
    }
}

} // namespace quillora::platform::llm::kernels
