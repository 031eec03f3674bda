// AVX2 instance of the blocked attention: 8 lanes, keys in blocks of 32, 8 accumulators (of the 16
// registers; the rest hold keys, values and broadcasts).
#include "platform/llm/kernels/AttentionTile.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quillora::platform::llm::kernels {
namespace {

#include "platform/llm/kernels/Avx2Floats.inl"

#include "platform/llm/kernels/AttentionTile.inl"

} // namespace

void attendTileAvx2(const AttentionTile& tile) {
    attendTile<Avx2>(tile);
}

} // namespace quillora::platform::llm::kernels
