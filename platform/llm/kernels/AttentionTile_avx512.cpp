// AVX-512 instance of the blocked attention: 16 lanes, keys in blocks of 64, 16 accumulators.
#include "platform/llm/kernels/AttentionTile.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/llm/kernels/Avx512Intrinsics.hpp"

namespace quillora::platform::llm::kernels {
namespace {

#include "platform/llm/kernels/Avx512Floats.inl"

#include "platform/llm/kernels/AttentionTile.inl"

} // namespace

void attendTileAvx512(const AttentionTile& tile) {
    attendTile<Avx512>(tile);
}

} // namespace quillora::platform::llm::kernels
