#pragma once

#include "platform/llm/kernels/AttentionTile.hpp"

#include <vector>

namespace quillora::platform::llm {

// softmax(q·Kᵀ · scale) · V for one query row over `visible` positions of float keys and values:
// a decode step's attention, and the row-by-row reference of the tiles below.
void attendOne(const float* q, const float* keys, const float* values, int visible, int headDim,
               float scale, std::vector<float>& scores, float* out);

// Tokens per tile of a prompt's attention on the current kernel path, for `group` query heads per
// kv head: as many as fill the vector kernel's rows (at least one).
int attentionTileTokens(int group, int headDim);

// One tile of a prompt's attention (see kernels::AttentionTile) on the widest kernel path the
// process uses that fits the tile's shape, else row by row.
void attendTile(const kernels::AttentionTile& tile);
// The same tile one query row at a time over widened cache rows: the portable path, and what the
// vector kernels are tested against.
void attendTileByRows(const kernels::AttentionTile& tile);

} // namespace quillora::platform::llm
