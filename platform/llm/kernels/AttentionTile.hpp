#pragma once

#include <cstdint>

namespace quillora::platform::llm::kernels {

// One tile of a prompt's causal attention: the query heads that share one kv head, over a run of
// consecutive tokens, against that kv head's cached keys and values (16-bit halves). Plain data
// only, for the same reason as ActivationBlock in MatrixKernels.hpp.
//
// Row r of the tile is token tokenBegin + r / group and query head firstHead + r % group; it
// attends to cache positions [0, offset + token] and writes
//     out = softmax(q·Kᵀ · scale) · V
// q and out rows of token t and head h sit at (t·heads + h)·headDim.
struct AttentionTile {
    const float* q;
    float* out;
    const std::uint16_t* keys; // [position][headDim] of this kv head
    const std::uint16_t* values;
    int heads;
    int firstHead;
    int group;
    int headDim;
    int offset;
    int tokenBegin;
    int tokenEnd;
    float scale;
};

// Query rows a prompt's tile aims at: enough to share each transposed key block among many.
constexpr int kAttentionTileRows = 32;

// Blocked attention (flash-style): keys in blocks of four vectors, transposed once and scored
// against every row, an online softmax per row, the weighted values accumulated in place. Each
// row is computed alone, in the same order whatever else the tile holds, so a decode step's row
// equals the same token's row inside a prompt bit for bit. Only callable when CpuFeatures says
// so; headDim must be a multiple of the vector width (16 or 8).
void attendTileAvx512(const AttentionTile& tile);
void attendTileAvx2(const AttentionTile& tile);

} // namespace quillora::platform::llm::kernels
