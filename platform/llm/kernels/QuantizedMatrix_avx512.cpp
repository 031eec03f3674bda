// AVX-512 VNNI path: one pair of groups (64 packed bytes, 128 columns) per register. vpdpbusd
// multiplies the unsigned nibbles by the signed int8 activations and adds groups of four into
// 32-bit lanes in one instruction; lanes 0-7 belong to the first group, 8-15 to the second.
#include "platform/llm/kernels/MatrixKernels.hpp"

// g++ 12 warns inside its own AVX-512 headers, whose intrinsics start from an "undefined"
// register (GCC bug 105593, fixed in 13); the warnings say nothing about this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace quillora::platform::llm::kernels {
namespace {

// 32 ZMM registers leave room for eight accumulators beside the unpacked weights.
constexpr int kTokenChunk = 8;

// Sixteen biases in the stored format (masked), widened exactly.
template <HalfType T> inline __m512 sixteenScales(__mmask16 mask, const void* base, std::size_t i) {
    if constexpr (T == HalfType::f32) {
        return _mm512_maskz_loadu_ps(mask, static_cast<const float*>(base) + i);
    } else {
        const __m256i bits =
            _mm256_maskz_loadu_epi16(mask, static_cast<const std::uint16_t*>(base) + i);
        if constexpr (T == HalfType::bf16) {
            return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16));
        } else {
            return _mm512_cvtph_ps(bits);
        }
    }
}

// The two scales of a pair of groups in lanes 0 and 1.
template <HalfType T> inline __m512 pairOfScales(const void* base, std::size_t i) {
    if constexpr (T == HalfType::f32) {
        return _mm512_maskz_loadu_ps(0x3, static_cast<const float*>(base) + i);
    } else {
        const __m128i bits =
            _mm_maskz_loadu_epi16(0x3, static_cast<const std::uint16_t*>(base) + i);
        if constexpr (T == HalfType::bf16) {
            return _mm512_zextps128_ps512(
                _mm_castsi128_ps(_mm_slli_epi32(_mm_cvtepu16_epi32(bits), 16)));
        } else {
            return _mm512_zextps128_ps512(_mm_cvtph_ps(bits));
        }
    }
}

// Adds Σ bias·sum over the row's groups into acc, lane-wise, so one reduction serves both terms.
template <HalfType T>
inline __m512 addBiasTerm(const void* biases, std::size_t first, const float* sums, int groups,
                          __m512 acc) {
    for (int g = 0; g < groups; g += 16) {
        const int left = groups - g;
        const __mmask16 mask =
            left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
        acc = _mm512_fmadd_ps(sixteenScales<T>(mask, biases, first + g),
                              _mm512_maskz_loadu_ps(mask, sums + g), acc);
    }
    return acc;
}

template <int Tokens, HalfType T>
void rowForTokens(const QuantizedMatrix::Packed& w, int r, const ActivationBlock& x, int t0,
                  float* y, std::size_t ldy) {
    const std::uint8_t* nib = w.nibbles + static_cast<std::size_t>(r) * w.rowBytes;
    const std::size_t first = static_cast<std::size_t>(r) * w.paddedGroups;
    const __m512i lowMask = _mm512_set1_epi8(0x0F);
    // Spreads the pair's two scales over the lanes of their groups.
    const __m512i pairLanes = _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);

    __m512 acc[Tokens];
    for (int t = 0; t < Tokens; ++t)
        acc[t] = _mm512_setzero_ps();

    const int pairs = w.paddedGroups / 2;
    for (int p = 0; p < pairs; ++p) {
        const __m512i bytes = _mm512_loadu_si512(nib + p * 64);
        const __m512i lo = _mm512_and_si512(bytes, lowMask);
        const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), lowMask);
        const __m512 scale =
            _mm512_permutexvar_ps(pairLanes, pairOfScales<T>(w.scales, first + 2 * p));
        for (int t = 0; t < Tokens; ++t) {
            const std::int8_t* q = x.values + (t0 + t) * x.valueStride + p * 128;
            __m512i dot = _mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, _mm512_loadu_si512(q));
            dot = _mm512_dpbusd_epi32(dot, hi, _mm512_loadu_si512(q + 64));
            const __m512 step = _mm512_loadu_ps(x.stepLanes + (t0 + t) * x.stepStride + p * 16);
            acc[t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_mul_ps(scale, step), acc[t]);
        }
    }
    for (int t = 0; t < Tokens; ++t) {
        const float* sums = x.sums + (t0 + t) * x.sumStride;
        y[static_cast<std::size_t>(t0 + t) * ldy + r] =
            _mm512_reduce_add_ps(addBiasTerm<T>(w.biases, first, sums, w.paddedGroups, acc[t]));
    }
}

template <int Tokens, HalfType T>
void rowsForTokens(const QuantizedMatrix::Packed& w, int r0, int r1, const ActivationBlock& x,
                   int t0, float* y, std::size_t ldy) {
    for (int r = r0; r < r1; ++r)
        rowForTokens<Tokens, T>(w, r, x, t0, y, ldy);
}

template <HalfType T>
void rows(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd, const ActivationBlock& x,
          float* y, std::size_t ldy) {
    for (int r0 = rowBegin; r0 < rowEnd; r0 += kRowBlock) {
        const int r1 = r0 + kRowBlock < rowEnd ? r0 + kRowBlock : rowEnd;
        int t = 0;
        for (; t + kTokenChunk <= x.tokens; t += kTokenChunk) {
            rowsForTokens<kTokenChunk, T>(w, r0, r1, x, t, y, ldy);
        }
        switch (x.tokens - t) {
        case 7:
            rowsForTokens<7, T>(w, r0, r1, x, t, y, ldy);
            break;
        case 6:
            rowsForTokens<6, T>(w, r0, r1, x, t, y, ldy);
            break;
        case 5:
            rowsForTokens<5, T>(w, r0, r1, x, t, y, ldy);
            break;
        case 4:
            rowsForTokens<4, T>(w, r0, r1, x, t, y, ldy);
            break;
        case 3:
            rowsForTokens<3, T>(w, r0, r1, x, t, y, ldy);
            break;
        case 2:
            rowsForTokens<2, T>(w, r0, r1, x, t, y, ldy);
            break;
        case 1:
            rowsForTokens<1, T>(w, r0, r1, x, t, y, ldy);
            break;
        default:
            break;
        }
    }
}

} // namespace

void matrixKernelAvx512(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd,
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
