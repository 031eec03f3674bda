#pragma once

#include "platform/llm/kernels/AttentionTile.hpp"

#include <vector>

namespace quillora::platform::llm {

// softmax(q·Kᵀ · scale) · V for one query row over `visible` positions of float keys and values:
// a decode step's attention, and the row-by-row reference of the tiles below.
void attendOne(const float* q, const float* keys, const float* values, int visible, int headDim,
               float scale, std::vector<float>& scores, float* out);

// Whether attention runs in vector tiles on the current kernel path for heads of this size (a
// multiple of the vector width); otherwise attendTile goes row by row.
bool hasVectorTiles(int headDim);
// Tokens per tile of a prompt's attention on the current kernel path, for `group` query heads per
// kv head.
int attentionTileTokens(int group, int headDim);

// One tile of attention (see kernels::AttentionTile) on the widest kernel path the process uses
// that fits the heads, else row by row.
void attendTile(const kernels::AttentionTile& tile);
// The same tile one query row at a time over widened cache rows: the portable path, and what the
// vector kernels are tested against.
void attendTileByRows(const kernels::AttentionTile& tile);

} // namespace quillora::platform::llm
