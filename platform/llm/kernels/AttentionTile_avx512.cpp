// AVX-512 instance of the blocked attention: 16 lanes, keys in blocks of 64, 16 accumulators.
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

#include "platform/llm/kernels/Avx512Floats.inl"

#include "platform/llm/kernels/AttentionTile.inl"

} // namespace

void attendTileAvx512(const AttentionTile& tile) {
    attendTile<Avx512>(tile);
}

} // namespace quillora::platform::llm::kernels
