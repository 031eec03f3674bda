// AVX-512 VNNI path: a record's chunk of 64 bytes holds four columns of each of 16 rows, so one
// vpdpbusd multiplies the unsigned nibbles of 16 rows by four broadcast int8 activations and
// adds them into 16 row lanes. The group's 16 scales and biases are applied lane-wise after its
// 16 dot products; no horizontal sum anywhere.
#include "platform/llm/kernels/MatrixKernels.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/llm/kernels/Avx512Intrinsics.hpp"

namespace quillora::platform::llm::kernels {
namespace {

// Tokens per pass over a pair of blocks: 2 × 6 int and 2 × 6 float accumulators, four unpacked
// weight vectors and two broadcasts fill the 32 ZMM registers.
constexpr int kTokenChunk = 6;

template <HalfType T> constexpr std::size_t kScaleSize = T == HalfType::f32 ? 4 : 2;

// Sixteen scales (or biases) in the stored format, widened exactly.
template <HalfType T> inline __m512 sixteen(const std::uint8_t* p) {
    if constexpr (T == HalfType::f32) {
        return _mm512_load_ps(p);
    } else {
        const __m256i bits = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
        if constexpr (T == HalfType::bf16) {
            return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16));
        } else {
            return _mm512_cvtph_ps(bits);
        }
    }
}

inline __m512i four(const std::int8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm512_set1_epi32(v);
}

// Rows blocks (1 or 2, i.e. 16 or 32 rows) against Tokens tokens: each broadcast activation
// serves every block and each unpacked weight vector every token, and Rows × Tokens independent
// accumulators keep the dot-product units busy despite their latency.
// Nibbles split into bytes ahead, for a pair of blocks that many tokens will reuse: per group of
// a block, 16 vectors (chunk k's low nibbles, then its high ones).
struct UnpackedPair {
    const std::uint8_t* bytes = nullptr; // [block of the pair][group][16][64]
};

template <int Rows, int Tokens, HalfType T, bool Unpacked>
void blocksForTokens(const QuantizedMatrix::Packed& w, int b, const ActivationBlock& x, int t0,
                     float* y, std::size_t ldy, UnpackedPair unpacked) {
    constexpr std::size_t kScales = 16 * kScaleSize<T>;
    const __m512i lowMask = _mm512_set1_epi8(0x0F);
    const std::size_t blockBytes = static_cast<std::size_t>(w.groups) * w.recordBytes;
    const std::uint8_t* rec = w.records + static_cast<std::size_t>(b) * blockBytes;
    const std::int8_t* xq = x.values + static_cast<std::size_t>(t0) * x.valueStride;

    __m512 acc[Rows][Tokens];
    for (int r = 0; r < Rows; ++r)
        for (int t = 0; t < Tokens; ++t)
            acc[r][t] = _mm512_setzero_ps();

    for (int g = 0; g < w.groups; ++g, rec += w.recordBytes) {
        __m512i dot[Rows][Tokens];
        for (int r = 0; r < Rows; ++r)
            for (int t = 0; t < Tokens; ++t)
                dot[r][t] = _mm512_setzero_si512();
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            __m512i lo[Rows], hi[Rows];
            for (int r = 0; r < Rows; ++r) {
                if constexpr (Unpacked) {
                    const std::uint8_t* split =
                        unpacked.bytes +
                        ((static_cast<std::size_t>(r) * w.groups + g) * 16 + 2 * k) * 64;
                    lo[r] = _mm512_load_si512(split);
                    hi[r] = _mm512_load_si512(split + 64);
                } else {
                    const __m512i bytes =
                        _mm512_load_si512(rec + r * blockBytes + 2 * kScales + 64 * k);
                    lo[r] = _mm512_and_si512(bytes, lowMask);
                    hi[r] = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), lowMask);
                }
            }
            const std::int8_t* columns = xq + g * 64 + 8 * k;
            for (int t = 0; t < Tokens; ++t) {
                const std::int8_t* c = columns + t * x.valueStride;
                const __m512i first = four(c);
                const __m512i second = four(c + 4);
                for (int r = 0; r < Rows; ++r) {
                    dot[r][t] = _mm512_dpbusd_epi32(dot[r][t], lo[r], first);
                    dot[r][t] = _mm512_dpbusd_epi32(dot[r][t], hi[r], second);
                }
            }
        }
        for (int r = 0; r < Rows; ++r) {
            const __m512 scale = sixteen<T>(rec + r * blockBytes);
            const __m512 bias = sixteen<T>(rec + r * blockBytes + kScales);
            for (int t = 0; t < Tokens; ++t) {
                const std::size_t at = static_cast<std::size_t>(t0 + t) * x.groupStride + g;
                acc[r][t] =
                    _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot[r][t]),
                                    _mm512_mul_ps(scale, _mm512_set1_ps(x.steps[at])), acc[r][t]);
                acc[r][t] = _mm512_fmadd_ps(bias, _mm512_set1_ps(x.sums[at]), acc[r][t]);
            }
        }
    }
    for (int r = 0; r < Rows; ++r) {
        const int first = (b + r) * 16;
        const int rowsHere = w.rows - first < 16 ? w.rows - first : 16;
        const auto mask = static_cast<__mmask16>((1u << rowsHere) - 1);
        for (int t = 0; t < Tokens; ++t)
            _mm512_mask_storeu_ps(y + static_cast<std::size_t>(t0 + t) * ldy + first, mask,
                                  acc[r][t]);
    }
}

// Every token of x against `Rows` blocks starting at b: tiles of kTokenChunk, then the rest.
template <int Rows, HalfType T, bool Unpacked = false>
void tokensOf(const QuantizedMatrix::Packed& w, int b, const ActivationBlock& x, float* y,
              std::size_t ldy, UnpackedPair unpacked = {}) {
    int t = 0;
    for (; t + kTokenChunk <= x.tokens; t += kTokenChunk)
        blocksForTokens<Rows, kTokenChunk, T, Unpacked>(w, b, x, t, y, ldy, unpacked);
    switch (x.tokens - t) {
    case 5:
        blocksForTokens<Rows, 5, T, Unpacked>(w, b, x, t, y, ldy, unpacked);
        break;
    case 4:
        blocksForTokens<Rows, 4, T, Unpacked>(w, b, x, t, y, ldy, unpacked);
        break;
    case 3:
        blocksForTokens<Rows, 3, T, Unpacked>(w, b, x, t, y, ldy, unpacked);
        break;
    case 2:
        blocksForTokens<Rows, 2, T, Unpacked>(w, b, x, t, y, ldy, unpacked);
        break;
    case 1:
        blocksForTokens<Rows, 1, T, Unpacked>(w, b, x, t, y, ldy, unpacked);
        break;
    default:
        break;
    }
}

// Tokens from which a pair of blocks is split into bytes once for all of them: the split costs
// about what a pass of six tokens saves.
constexpr int kUnpackFromTokens = 24;

// Blocks b and b+1 split into bytes (lo, hi of each chunk) in a buffer of the calling thread.
template <HalfType T> UnpackedPair unpackPair(const QuantizedMatrix::Packed& w, int b) {
    constexpr std::size_t kScales = 16 * kScaleSize<T>;
    thread_local std::vector<std::uint8_t> storage;
    const std::size_t bytes = 2 * static_cast<std::size_t>(w.groups) * 1024;
    if (storage.size() < bytes + 64) storage.resize(bytes + 64);
    auto* out = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(storage.data()) + 63) & ~std::uintptr_t{63});
    const __m512i lowMask = _mm512_set1_epi8(0x0F);
    const std::uint8_t* rec = w.records + static_cast<std::size_t>(b) *
                                              static_cast<std::size_t>(w.groups) * w.recordBytes;
    for (int g = 0; g < 2 * w.groups; ++g, rec += w.recordBytes) {
        std::uint8_t* split = out + static_cast<std::size_t>(g) * 1024;
        for (int k = 0; k < 8; ++k) {
            const __m512i packed = _mm512_load_si512(rec + 2 * kScales + 64 * k);
            _mm512_store_si512(split + 128 * k, _mm512_and_si512(packed, lowMask));
            _mm512_store_si512(split + 128 * k + 64,
                               _mm512_and_si512(_mm512_srli_epi16(packed, 4), lowMask));
        }
    }
    return {out};
}

template <HalfType T>
void blocks(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
            const ActivationBlock& x, float* y, std::size_t ldy) {
    int b = blockBegin;
    // One token (decode) streams each block once; pairs of blocks only pay off across tokens.
    if (x.tokens >= kUnpackFromTokens) {
        for (; b + 2 <= blockEnd; b += 2)
            tokensOf<2, T, true>(w, b, x, y, ldy, unpackPair<T>(w, b));
    } else if (x.tokens > 1) {
        for (; b + 2 <= blockEnd; b += 2)
            tokensOf<2, T>(w, b, x, y, ldy);
    }
    for (; b < blockEnd; ++b)
        tokensOf<1, T>(w, b, x, y, ldy);
}

} // namespace

void matrixKernelAvx512(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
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
