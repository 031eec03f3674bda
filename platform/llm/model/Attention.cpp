/*
 * Computes softmax-weighted sums of cached values for a tile of tokens and a group of heads that
 * read the same keys and values. attendTile uses a vector kernel when the active path has one and
 * the head size is a multiple of its width; otherwise attendTileByRows widens the cache rows to
 * floats and runs attendOne per token and head. attentionTileTokens relies on the same test, so
 * the active path must not change between sizing a tile and running it.
 */
#include "platform/llm/model/Attention.hpp"

#include "platform/llm/kernels/HalfRows.hpp"
#include "platform/llm/kernels/QuantizedMatrix.hpp"
#include "platform/llm/model/Linear.hpp"

#include <algorithm>
#include <cmath>

namespace quillora::platform::llm {

namespace {

// The vector width of the tile kernel on `path`; 0 for the row-by-row path.
int tileLanes(KernelPath path) {
    switch (path) {
    case KernelPath::avx512vnni:
        return 16;
    case KernelPath::avx2:
        return 8;
    case KernelPath::scalar:
        break;
    }
    return 0;
}

// Tokens per tile when the rows go one at a time: enough to share each widened cache row.
constexpr int kRowTileTokens = 16;

} // namespace

void attendOne(const float* q, const float* keys, const float* values, int visible, int headDim,
               float scale, std::vector<float>& scores, float* out) {
    if (scores.size() < static_cast<std::size_t>(visible)) scores.resize(visible);
    float maxScore = -INFINITY;
    for (int p = 0; p < visible; ++p) {
        scores[p] = dot(q, keys + static_cast<std::size_t>(p) * headDim, headDim) * scale;
        maxScore = std::max(maxScore, scores[p]);
    }
    float total = 0;
    for (int p = 0; p < visible; ++p) {
        // With finite scores, subtracting the maximum keeps each exponent at or below zero, so
        // nothing overflows, and the largest term is 1, so total cannot be zero.
        scores[p] = std::exp(scores[p] - maxScore);
        total += scores[p];
    }
    std::fill(out, out + headDim, 0.0f);
    const float inverse = 1.0f / total;
    for (int p = 0; p < visible; ++p) {
        addScaled(out, values + static_cast<std::size_t>(p) * headDim, scores[p] * inverse,
                  headDim);
    }
}

bool hasVectorTiles(int headDim) {
    const int lanes = tileLanes(activeKernelPath());
    return lanes > 0 && headDim % lanes == 0;
}

int attentionTileTokens(int group, int headDim) {
    // A group larger than the tile's row limit would divide to zero, hence the minimum of one
    // token.
    return hasVectorTiles(headDim) ? std::max(1, kernels::kAttentionTileRows / group)
                                   : kRowTileTokens;
}

void attendTile(const kernels::AttentionTile& tile) {
    if (!hasVectorTiles(tile.headDim)) {
        attendTileByRows(tile);
    } else if (activeKernelPath() == KernelPath::avx512vnni) {
        kernels::attendTileAvx512(tile);
    } else {
        kernels::attendTileAvx2(tile);
    }
}

void attendTileByRows(const kernels::AttentionTile& t) {
    thread_local std::vector<float> keys, values, scores;
    const int d = t.headDim;
    // Covers what the tile's last token can see. Each token sees the cache up to and including
    // itself: with offset 10, token 2 attends over 13 rows.
    const std::size_t count = static_cast<std::size_t>(t.offset + t.tokenEnd) * d;
    if (keys.size() < count) keys.resize(count);
    if (values.size() < count) values.resize(count);
    halvesToFloats(t.keys, keys.data(), count);
    halvesToFloats(t.values, values.data(), count);
    for (int token = t.tokenBegin; token < t.tokenEnd; ++token) {
        for (int h = t.firstHead; h < t.firstHead + t.group; ++h) {
            const std::size_t row = (static_cast<std::size_t>(token) * t.heads + h) * d;
            attendOne(t.q + row, keys.data(), values.data(), t.offset + token + 1, d, t.scale,
                      scores, t.out + row);
        }
    }
}

} // namespace quillora::platform::llm
