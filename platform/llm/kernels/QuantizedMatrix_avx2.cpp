// AVX2 + FMA path: each 256-bit half of a record's chunk holds four columns of 8 rows. The
// nibbles are used as unsigned bytes against four broadcast int8 activations (vpmaddubsw), the
// pairs of four chunks summed in 16-bit lanes (the largest, 4·2·2·15·127 = 30480, does not
// saturate) and widened with vpmaddwd into one 32-bit lane per row.
#include "platform/llm/kernels/MatrixKernels.hpp"

#include <cstring>
#include <immintrin.h>

namespace quillora::platform::llm::kernels {
namespace {

// Tokens per pass over a half block, within the 16 YMM registers.
constexpr int kTokenChunk = 2;

// Eight entries take 16 bytes as bf16 or f16 and 32 as f32, so each half of the scale or bias run
// starts on the boundary its aligned load needs.
template <HalfType T> constexpr std::size_t kScaleSize = T == HalfType::f32 ? 4 : 2;

// Eight scales (or biases) in the stored format, widened exactly.
template <HalfType T> inline __m256 eight(const std::uint8_t* p) {
    if constexpr (T == HalfType::f32) {
        return _mm256_load_ps(reinterpret_cast<const float*>(p));
    } else {
        const __m128i bits = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (T == HalfType::bf16) {
            // A bf16 value is the upper 16 bits of the float with the same value, so the shift
            // alone widens it: 0x3F80 becomes 0x3F800000, which is 1.0.
            return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
        } else {
            return _mm256_cvtph_ps(bits);
        }
    }
}

inline __m256i four(const std::int8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm256_set1_epi32(v);
}

// Computes rows b·16 + half·8 onward for tokens t0 to t0 + Tokens - 1 over all column groups. The
// results overwrite y rather than add to it, so one call has to cover the full width of the
// matrix.
template <int Tokens, HalfType T>
void halfForTokens(const QuantizedMatrix::Packed& w, int b, int half, const ActivationBlock& x,
                   int t0, float* y, std::size_t ldy) {
    constexpr std::size_t kScales = 16 * kScaleSize<T>;
    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    const __m256i ones = _mm256_set1_epi16(1);
    const std::uint8_t* rec = w.records + static_cast<std::size_t>(b) * w.groups * w.recordBytes;
    const std::int8_t* xq = x.values + static_cast<std::size_t>(t0) * x.valueStride;

    __m256 acc[Tokens];
    for (int t = 0; t < Tokens; ++t)
        acc[t] = _mm256_setzero_ps();

    for (int g = 0; g < w.groups; ++g, rec += w.recordBytes) {
        // Row j's bytes start at 4j within a chunk, so rows 8 to 15 sit 32 bytes in. With 16-bit
        // scales, half 1 starts at byte 2·32 + 32 = 96 of the record, still aligned for the
        // 32-byte load.
        const std::uint8_t* nibbles = rec + 2 * kScales + 32 * half;
        __m256i dot[Tokens];
        for (int t = 0; t < Tokens; ++t)
            dot[t] = _mm256_setzero_si256();
        // Two runs of four chunks, each widened before the next begins: eight chunks in one 16-bit
        // lane could reach 60960, past the signed limit of 32767.
        for (int k0 = 0; k0 < 8; k0 += 4) {
            __m256i pairs[Tokens];
            for (int t = 0; t < Tokens; ++t)
                pairs[t] = _mm256_setzero_si256();
            for (int k = k0; k < k0 + 4; ++k) {
                const __m256i bytes =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(nibbles + 64 * k));
                const __m256i lo = _mm256_and_si256(bytes, lowMask);
                // There is no per-byte shift, so the 16-bit one drags bits of the upper byte into
                // the lower; the mask clears them.
                const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), lowMask);
                const std::int8_t* columns = xq + g * 64 + 8 * k;
                for (int t = 0; t < Tokens; ++t) {
                    const std::int8_t* c = columns + t * x.valueStride;
                    // The operand order matters: the instruction reads its first argument as
                    // unsigned bytes and its second as signed, so the nibbles must come first.
                    pairs[t] = _mm256_add_epi16(pairs[t], _mm256_maddubs_epi16(lo, four(c)));
                    pairs[t] = _mm256_add_epi16(pairs[t], _mm256_maddubs_epi16(hi, four(c + 4)));
                }
            }
            for (int t = 0; t < Tokens; ++t)
                dot[t] = _mm256_add_epi32(dot[t], _mm256_madd_epi16(pairs[t], ones));
        }
        const __m256 scale = eight<T>(rec + 8 * kScaleSize<T> * half);
        const __m256 bias = eight<T>(rec + kScales + 8 * kScaleSize<T> * half);
        for (int t = 0; t < Tokens; ++t) {
            const std::size_t at = static_cast<std::size_t>(t0 + t) * x.groupStride + g;
            // The integer dot product is scaled back by the row's scale times the token's step for
            // this group; the bias then multiplies the group's input sum, which needs no nibbles.
            acc[t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot[t]),
                                     _mm256_mul_ps(scale, _mm256_set1_ps(x.steps[at])), acc[t]);
            acc[t] = _mm256_fmadd_ps(bias, _mm256_set1_ps(x.sums[at]), acc[t]);
        }
    }
    const int first = b * 16 + half * 8;
    // With 20 rows, block 1 has first = 16 in its lower half and rowsHere = 4; the other four
    // lanes are padding.
    const int rowsHere = w.rows - first < 8 ? w.rows - first : 8;
    for (int t = 0; t < Tokens; ++t) {
        float* out = y + static_cast<std::size_t>(t0 + t) * ldy + first;
        if (rowsHere == 8) {
            _mm256_storeu_ps(out, acc[t]);
        } else if (rowsHere > 0) {
            // A full store would run past the last row, into the next token's output when ldy
            // equals the row count, or beyond the end of y for the last token.
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, acc[t]);
            for (int j = 0; j < rowsHere; ++j)
                out[j] = lanes[j];
        }
    }
}

template <HalfType T>
void blocks(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
            const ActivationBlock& x, float* y, std::size_t ldy) {
    for (int b = blockBegin; b < blockEnd; ++b) {
        for (int half = 0; half < 2; ++half) {
            // Skips an upper half that is all padding: with 20 rows, block 1's would start at row
            // 24.
            if (b * 16 + half * 8 >= w.rows) break;
            int t = 0;
            for (; t + kTokenChunk <= x.tokens; t += kTokenChunk)
                halfForTokens<kTokenChunk, T>(w, b, half, x, t, y, ldy);
            // Tokens go in pairs, so at most one is left over here.
            if (t < x.tokens) halfForTokens<1, T>(w, b, half, x, t, y, ldy);
        }
    }
}

} // namespace

// The scale format is resolved once per call, which keeps format branches out of the inner loops.
void matrixKernelAvx2(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
                      const ActivationBlock& x, float* y, std::size_t ldy) {
    switch (w.scaleType) {
    case HalfType::bf16:
        blocks<HalfType::bf16>(w, blockBegin, blockEnd, x, y, ldy);
        break;
    case HalfType::f16:
        blocks<HalfType::f16>(w, blockBegin, blockEnd, x, y, ldy);
        break;
    case HalfType::f32:
        blocks<HalfType::f32>(w, blockBegin, blockEnd, x, y, ldy);
        break;
    }
}

} // namespace quillora::platform::llm::kernels
