// A prompt's attention in tiles on every kernel path against the same rows computed one query at
// a time, on random queries and cache rows.
#include "platform/llm/kernels/HalfRows.hpp"
#include "platform/llm/kernels/QuantizedMatrix.hpp"
#include "platform/llm/model/Attention.hpp"
#include "tests/platform/llm/kernels/KernelPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quillora::platform::llm {
namespace {

struct Case {
    const char* name;
    int headDim;
    int heads;
    int kvHeads;
    int offset; // positions already cached before the prompt
    int tokens;
    float queryScale; // larger: sharper softmax, maxima that move from block to block
};

// Lengths that are not a multiple of any tile or key block, offsets that start mid-block.
const Case kCases[] = {
    {"qwen3Shape", 128, 16, 8, 0, 37, 1.0f},
    {"qwen3ShapeAfterAChunk", 128, 16, 8, 70, 53, 1.0f},
    {"sharpSoftmax", 128, 4, 2, 3, 150, 8.0f},
    {"sevenHeadsPerKVHead", 64, 14, 2, 0, 29, 1.0f},
    {"oneToken", 32, 4, 2, 5, 1, 1.0f},
    {"narrowHeads", 16, 8, 4, 130, 19, 2.0f},
    {"headDimOfThreeVectors", 24, 4, 1, 3, 17, 1.0f},
    {"moreQueryHeadsThanATileHolds", 8, 40, 1, 0, 3, 1.0f},
};

struct Prompt {
    std::vector<float> q;
    std::vector<std::uint16_t> keys, values; // [kv head][position][headDim]
};

Prompt randomPrompt(const Case& c, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Prompt p;
    p.q.resize(static_cast<std::size_t>(c.tokens) * c.heads * c.headDim);
    for (float& v : p.q)
        v = normal(rng) * c.queryScale;
    const std::size_t cached =
        static_cast<std::size_t>(c.kvHeads) * (c.offset + c.tokens) * c.headDim;
    std::vector<float> rows(cached);
    for (float& v : rows)
        v = normal(rng);
    p.keys.resize(cached);
    floatsToHalves(rows.data(), p.keys.data(), cached);
    for (float& v : rows)
        v = normal(rng);
    p.values.resize(cached);
    floatsToHalves(rows.data(), p.values.data(), cached);
    return p;
}

kernels::AttentionTile tileOf(const Case& c, Prompt& p, float* out, int kvHead, int begin,
                              int end) {
    const int group = c.heads / c.kvHeads;
    const std::size_t head = static_cast<std::size_t>(kvHead) * (c.offset + c.tokens) * c.headDim;
    return {p.q.data(),
            out,
            p.keys.data() + head,
            p.values.data() + head,
            c.heads,
            kvHead * group,
            group,
            c.headDim,
            c.offset,
            begin,
            end,
            1.0f / std::sqrt(float(c.headDim))};
}

TEST(PromptAttention, tilesOfEveryPathEqualTheRowByRowReference) {
    std::mt19937 rng(29);
    for (const Case& c : kCases) {
        Prompt p = randomPrompt(c, rng);
        const std::size_t size = p.q.size();
        const int group = c.heads / c.kvHeads;

        std::vector<float> expected(size, NAN);
        for (int h = 0; h < c.kvHeads; ++h)
            attendTileByRows(tileOf(c, p, expected.data(), h, 0, c.tokens));

        for (KernelPath path : supportedPaths()) {
            ForcedPath forced(path);
            const int tileTokens = attentionTileTokens(group, c.headDim);
            ASSERT_GE(tileTokens, 1);
            std::vector<float> out(size, NAN); // every row must be written
            for (int h = 0; h < c.kvHeads; ++h)
                for (int t = 0; t < c.tokens; t += tileTokens)
                    attendTile(tileOf(c, p, out.data(), h, t, std::min(c.tokens, t + tileTokens)));
            double worst = 0;
            for (std::size_t i = 0; i < size; ++i)
                worst = std::max(worst, std::fabs(double(out[i]) - expected[i]));
            // Outputs are weighted means of values of magnitude about 1: a wrong mask, a lost
            // rescale or a row written to the wrong place is off by 0.1 or more.
            EXPECT_LT(worst, 2e-5) << c.name << " on " << kernelPathName(path);
        }
    }
}

// A decode step attends its token as a tile of one; inside a prompt the same token shares its tile
// with others. Both must give the same bits, or a prompt and its token-by-token replay part ways
// once the activations are rounded to int8 for the next product.
TEST(PromptAttention, aTokenAloneEqualsTheSameTokenInsideAPromptBitForBit) {
    const Case c{"replay", 128, 16, 8, 61, 45, 2.0f};
    std::mt19937 rng(37);
    Prompt p = randomPrompt(c, rng);
    const int group = c.heads / c.kvHeads;
    for (KernelPath path : supportedPaths()) {
        ForcedPath forced(path);
        const int tileTokens = attentionTileTokens(group, c.headDim);
        std::vector<float> inPrompt(p.q.size(), NAN), alone(p.q.size(), NAN);
        for (int h = 0; h < c.kvHeads; ++h) {
            for (int t = 0; t < c.tokens; t += tileTokens)
                attendTile(tileOf(c, p, inPrompt.data(), h, t, std::min(c.tokens, t + tileTokens)));
            for (int t = 0; t < c.tokens; ++t)
                attendTile(tileOf(c, p, alone.data(), h, t, t + 1));
        }
        for (std::size_t i = 0; i < p.q.size(); ++i)
            ASSERT_EQ(inPrompt[i], alone[i]) << "element " << i << " on " << kernelPathName(path);
    }
}

// Keys after position 40 point along every query, so any row that saw one of them too early (a
// future position let in at a tile's edge, a padding row mixed with a real one) would be pulled
// far from the reference by it, and every row after 40 is dominated by them.
TEST(PromptAttention, causalMaskHoldsAtTheEdgeOfEachTile) {
    const Case c{"edge", 32, 2, 1, 0, 70, 1.0f};
    std::mt19937 rng(31);
    Prompt p = randomPrompt(c, rng);
    const std::vector<float> strong(c.headDim, 40.0f);
    for (int position = 41; position < c.tokens; ++position)
        floatsToHalves(strong.data(),
                       p.keys.data() + static_cast<std::size_t>(position) * c.headDim, c.headDim);
    for (float& v : p.q)
        v = std::fabs(v) + 0.5f; // every query along the positive diagonal
    std::vector<float> expected(p.q.size(), NAN);
    attendTileByRows(tileOf(c, p, expected.data(), 0, 0, c.tokens));
    for (KernelPath path : supportedPaths()) {
        ForcedPath forced(path);
        const int tileTokens = attentionTileTokens(2, c.headDim);
        std::vector<float> out(p.q.size(), NAN);
        for (int t = 0; t < c.tokens; t += tileTokens)
            attendTile(tileOf(c, p, out.data(), 0, t, std::min(c.tokens, t + tileTokens)));
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 2e-5)
                << "element " << i << " on " << kernelPathName(path);
    }
}

} // namespace
} // namespace quillora::platform::llm
