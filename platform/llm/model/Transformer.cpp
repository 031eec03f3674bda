#include "platform/llm/model/Transformer.hpp"

#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/kernels/Activations.hpp"
#include "platform/llm/kernels/HalfRows.hpp"
#include "platform/llm/model/Attention.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillora::platform::llm {

namespace {

constexpr std::size_t kParallelNormElements = 32768;
constexpr std::size_t kParallelActivationElements = 2048;
// Slices per thread of a prompt's row-wise rounds: a thread descheduled by other work on the
// machine holds the round up by a quarter of its share, as the others take its untouched slices.
constexpr unsigned kPromptSlices = 4;

// out = x / sqrt(mean(x²) + eps) · weight; out may be x.
void rmsNormRow(const float* in, const float* weight, int dim, float eps, float* out) {
    const float scale = 1.0f / std::sqrt(dot(in, in, dim) / dim + eps);
    for (int d = 0; d < dim; ++d)
        out[d] = in[d] * scale * weight[d];
}

std::string layerName(int index, const char* rest) {
    return "model.layers." + std::to_string(index) + "." + rest;
}

} // namespace

std::unique_ptr<Transformer> Transformer::load(const ModelConfig& config,
                                               std::shared_ptr<const ModelWeights> weights,
                                               ThreadPool& pool) {
    switch (config.architecture) {
    case Architecture::qwen2:
        return makeQwen2(config, std::move(weights), pool);
    case Architecture::qwen3:
        return makeQwen3(config, std::move(weights), pool);
    case Architecture::hunyuanDense:
        return makeHunyuanDense(config, std::move(weights), pool);
    }
    throw ModelLoadError("不支持的模型类型：" + config.modelType);
}

Transformer::Transformer(const ModelConfig& config, std::shared_ptr<const ModelWeights> weights,
                         ThreadPool& pool)
    : config_(config), weights_(std::move(weights)), pool_(&pool) {
    qDim_ = config_.numHeads * config_.headDim;
    kvDim_ = config_.numKVHeads * config_.headDim;
    const int half = config_.headDim / 2;
    inverseFrequencies_.resize(half);
    for (int i = 0; i < half; ++i)
        inverseFrequencies_[i] =
            std::pow(config_.ropeBase, -2.0 * i / static_cast<double>(config_.headDim));
}

std::vector<float> Transformer::loadVector(const std::string& name, int size) const {
    return loadFloatTensor(weights_->require(name), size);
}

void Transformer::loadCommon() {
    const auto& c = config_;
    // The embedding's row count is authoritative: some configs state a rounded vocab_size.
    const TensorInfo& embed = weights_->require("model.embed_tokens.weight");
    int rows = embed.shape.size() == 2 ? static_cast<int>(embed.shape[0]) : c.vocabSize;
    embedding_.emplace(Linear::load(*weights_, "model.embed_tokens", c, rows, c.hiddenSize, pool_));
    if (!c.tieWordEmbeddings)
        lmHead_.emplace(Linear::load(*weights_, "lm_head", c, rows, c.hiddenSize, pool_));
    finalNorm_ = loadVector("model.norm.weight", c.hiddenSize);

    layers_.resize(c.numLayers);
    for (int i = 0; i < c.numLayers; ++i) {
        auto& l = layers_[i];
        auto linear = [&](const char* rest, int out, int in) {
            return Linear::load(*weights_, layerName(i, rest), c, out, in, pool_);
        };
        l.inputNorm = loadVector(layerName(i, "input_layernorm.weight"), c.hiddenSize);
        l.postAttentionNorm =
            loadVector(layerName(i, "post_attention_layernorm.weight"), c.hiddenSize);
        l.q.emplace(linear("self_attn.q_proj", qDim_, c.hiddenSize));
        l.k.emplace(linear("self_attn.k_proj", kvDim_, c.hiddenSize));
        l.v.emplace(linear("self_attn.v_proj", kvDim_, c.hiddenSize));
        l.o.emplace(linear("self_attn.o_proj", c.hiddenSize, qDim_));
        l.gateUp = Linear::loadInterleaved(*weights_, layerName(i, "mlp.gate_proj"),
                                           layerName(i, "mlp.up_proj"), c, c.intermediateSize,
                                           c.hiddenSize, pool_);
        if (!l.gateUp) {
            l.gate.emplace(linear("mlp.gate_proj", c.intermediateSize, c.hiddenSize));
            l.up.emplace(linear("mlp.up_proj", c.intermediateSize, c.hiddenSize));
        }
        l.down.emplace(linear("mlp.down_proj", c.hiddenSize, c.intermediateSize));
    }
}

void Transformer::releaseWeights() {
    // Everything has been copied into the kernels' own layout; the mappings are no longer needed.
    weights_.reset();
}

std::size_t Transformer::weightBytesPerToken() const {
    std::size_t bytes = (lmHead_ ? *lmHead_ : *embedding_).storageBytes();
    for (const auto& l : layers_) {
        for (const auto* m : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down})
            if (*m) bytes += (*m)->storageBytes();
        if (l.gateUp) bytes += l.gateUp->storageBytes();
    }
    return bytes;
}

KVCache Transformer::makeCache() const {
    return KVCache(config_.numLayers, config_.numKVHeads, config_.headDim);
}

void Transformer::forward(std::span<const std::int32_t> tokens, KVCache& cache, float* logits) {
    const int n = static_cast<int>(tokens.size());
    if (n == 0) throw std::invalid_argument("forward needs at least one token");
    const auto& c = config_;
    const std::size_t rows = static_cast<std::size_t>(n);

    // Buffers are reused between calls; decode steps allocate nothing.
    Activations& a = scratch_;
    a.n = n;
    a.offset = cache.length();
    auto size = [](std::vector<float>& v, std::size_t count) {
        if (v.size() < count) v.resize(count);
    };
    size(a.x, rows * c.hiddenSize);
    size(a.normed, rows * c.hiddenSize);
    size(a.projected, rows * c.hiddenSize);
    size(a.q, rows * qDim_);
    size(a.attention, rows * qDim_);
    size(a.k, rows * kvDim_);
    size(a.v, rows * kvDim_);
    size(a.gate, rows * c.intermediateSize);
    size(a.up, 2 * rows * c.intermediateSize); // gate and up interleaved, when fused

    for (int t = 0; t < n; ++t) {
        if (tokens[t] < 0 || tokens[t] >= vocabRows())
            throw std::out_of_range("token id outside the vocabulary");
    }
    // Each token's embedding row and rotary angles (which depend only on the position: computed
    // once here instead of in every layer); a prompt's in one pool round.
    const int half = c.headDim / 2;
    size(a.cosines, rows * half);
    size(a.sines, rows * half);
    auto prepare = [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            const double position = static_cast<double>(a.offset) + static_cast<double>(t);
            for (int i = 0; i < half; ++i) {
                const double angle = position * inverseFrequencies_[i];
                a.cosines[t * half + i] = static_cast<float>(std::cos(angle));
                a.sines[t * half + i] = static_cast<float>(std::sin(angle));
            }
            embedding_->row(tokens[t], a.x.data() + t * c.hiddenSize);
        }
    };
    if (n > 1)
        pool_->parallelFor(rows, prepare, kPromptSlices);
    else
        prepare(0, 1);
    cache.reserve(a.offset + n);
    for (int i = 0; i < c.numLayers; ++i)
        layer(i, a, cache);
    cache.advance(n);

    // Only the last position's logits are needed to pick the next token.
    const float* last = a.x.data() + (rows - 1) * c.hiddenSize;
    rmsNorm(last, finalNorm_, 1, c.hiddenSize, a.normed.data());
    (lmHead_ ? *lmHead_ : *embedding_).matVec(a.normed.data(), logits, *pool_);
}

void Transformer::rmsNorm(const float* x, const std::vector<float>& weight, int rows, int dim,
                          float* out) const {
    const float eps = config_.rmsNormEps;
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r)
            rmsNormRow(x + r * dim, weight.data(), dim, eps, out + r * dim);
    };
    // A decode step's norms (one hidden row, or the q heads of one token) take a few hundred
    // nanoseconds: less than handing them to the pool costs.
    if (static_cast<std::size_t>(rows) * dim >= kParallelNormElements)
        pool_->parallelFor(static_cast<std::size_t>(rows), run, kPromptSlices);
    else
        run(0, static_cast<std::size_t>(rows));
}

void Transformer::normAndQuantize(const float* x, const std::vector<float>& weight,
                                  Activations& a) const {
    const int dim = config_.hiddenSize;
    a.quantized.prepare(a.n, dim);
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            float* normed = a.normed.data() + t * dim;
            rmsNormRow(x + t * dim, weight.data(), dim, config_.rmsNormEps, normed);
            a.quantized.quantizeRow(static_cast<int>(t), normed);
        }
    };
    if (a.n > 1)
        pool_->parallelFor(static_cast<std::size_t>(a.n), run, kPromptSlices);
    else
        run(0, 1);
}

void Transformer::project(const Linear& w, const float* x, int n, float* y) const {
    w.matMul(x, n, y, *pool_);
}

void Transformer::projectQKV(const LayerWeights& w, Activations& a) const {
    const LinearProduct products[] = {
        {&*w.q, a.q.data()}, {&*w.k, a.k.data()}, {&*w.v, a.v.data()}};
    Linear::matMulSeveral(products, a.normed.data(), a.quantized, *pool_);
}

void Transformer::addBias(float* y, const std::vector<float>& bias, int n) const {
    const std::size_t dim = bias.size();
    for (int t = 0; t < n; ++t)
        for (std::size_t d = 0; d < dim; ++d)
            y[t * dim + d] += bias[d];
}

namespace {

// One head vector through its norm and rotary embedding, in the order the architecture uses.
void prepareHead(float* v, const std::vector<float>* norm, bool normAfterRope, const float* cosines,
                 const float* sines, int headDim, float eps) {
    if (norm && !normAfterRope) rmsNormRow(v, norm->data(), headDim, eps, v);
    const int half = headDim / 2;
    for (int i = 0; i < half; ++i) {
        const float x1 = v[i];
        const float x2 = v[i + half];
        v[i] = x1 * cosines[i] - x2 * sines[i];
        v[i + half] = x1 * sines[i] + x2 * cosines[i];
    }
    if (norm && normAfterRope) rmsNormRow(v, norm->data(), headDim, eps, v);
}

// Positions [0, count) of one cache head as floats, in a buffer of the calling thread sized for
// the whole cache (one more row), so decoding allocates only when the cache itself grows.
void widen(const std::uint16_t* halves, int count, int capacity, int headDim,
           std::vector<float>& out) {
    const std::size_t values = static_cast<std::size_t>(count) * headDim;
    const std::size_t room = (static_cast<std::size_t>(capacity) + 1) * headDim;
    if (out.size() < room) out.resize(room);
    halvesToFloats(halves, out.data(), values);
}

// Tile t of `tiles` in an order that alternates cheap and costly ones: causal tiles cost in
// proportion to their last position, and a thread's slice of consecutive units then holds a mix.
int zigzag(int unit, int tiles) {
    return unit % 2 == 0 ? unit / 2 : tiles - 1 - unit / 2;
}

} // namespace

void Transformer::attention(int layer, Activations& a, KVCache& cache,
                            const HeadNorms& norms) const {
    const int heads = config_.numHeads;
    const int kvHeads = config_.numKVHeads;
    const int headDim = config_.headDim;
    const int half = headDim / 2;
    const int groupSize = heads / kvHeads; // query heads per kv head, contiguous
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    const float eps = config_.rmsNormEps;

    if (a.n == 1 && hasVectorTiles(headDim)) {
        // One token: a unit per kv head, which rotates and stores this position's key and value
        // and then runs its query heads as a tile of one token, the same kernel and order of
        // operations as inside a prompt. Only the unit writes its kv head's rows.
        const int position = a.offset;
        pool_->parallelFor(static_cast<std::size_t>(kvHeads), [&](std::size_t begin,
                                                                  std::size_t end) {
            for (std::size_t unit = begin; unit < end; ++unit) {
                const int kvHead = static_cast<int>(unit);
                float* k = a.k.data() + static_cast<std::size_t>(kvHead) * headDim;
                prepareHead(k, norms.k, norms.afterRope, a.cosines.data(), a.sines.data(), headDim,
                            eps);
                floatsToHalves(k, cache.key(layer, kvHead, position), headDim);
                floatsToHalves(a.v.data() + static_cast<std::size_t>(kvHead) * headDim,
                               cache.value(layer, kvHead, position), headDim);
                for (int h = kvHead * groupSize; h < (kvHead + 1) * groupSize; ++h)
                    prepareHead(a.q.data() + static_cast<std::size_t>(h) * headDim, norms.q,
                                norms.afterRope, a.cosines.data(), a.sines.data(), headDim, eps);
                attendTile({a.q.data(), a.attention.data(), cache.key(layer, kvHead, 0),
                            cache.value(layer, kvHead, 0), heads, kvHead * groupSize, groupSize,
                            headDim, position, 0, 1, scale});
            }
        });
        return;
    }
    if (a.n == 1) {
        // One token, heads the vector tiles do not take: a unit per query head. Each prepares its
        // own q and its kv head's k for this position; the group's first head stores k and v, and
        // every head uses its own copies for the current position (rounded to halves as the cache
        // holds them, so a token gives the same result alone as inside a prompt), so no unit reads
        // a cache row another writes.
        const int position = a.offset;
        pool_->parallelFor(static_cast<std::size_t>(heads), [&](std::size_t begin,
                                                                std::size_t end) {
            thread_local std::vector<float> keys, values, scores;
            thread_local std::vector<std::uint16_t> rounded;
            rounded.resize(2 * static_cast<std::size_t>(headDim));
            if (scores.size() <= static_cast<std::size_t>(cache.capacity()))
                scores.resize(static_cast<std::size_t>(cache.capacity()) + 1);
            for (std::size_t unit = begin; unit < end; ++unit) {
                const int h = static_cast<int>(unit);
                const int kvHead = h / groupSize;
                widen(cache.key(layer, kvHead, 0), position, cache.capacity(), headDim, keys);
                widen(cache.value(layer, kvHead, 0), position, cache.capacity(), headDim, values);
                float* k = keys.data() + static_cast<std::size_t>(position) * headDim;
                std::memcpy(k, a.k.data() + static_cast<std::size_t>(kvHead) * headDim,
                            sizeof(float) * headDim);
                prepareHead(k, norms.k, norms.afterRope, a.cosines.data(), a.sines.data(), headDim,
                            eps);
                std::uint16_t* k16 = rounded.data();
                std::uint16_t* v16 = rounded.data() + headDim;
                floatsToHalves(k, k16, headDim);
                floatsToHalves(a.v.data() + static_cast<std::size_t>(kvHead) * headDim, v16,
                               headDim);
                halvesToFloats(k16, k, headDim);
                halvesToFloats(v16, values.data() + static_cast<std::size_t>(position) * headDim,
                               headDim);
                if (h % groupSize == 0) {
                    std::memcpy(cache.key(layer, kvHead, position), k16, 2 * headDim);
                    std::memcpy(cache.value(layer, kvHead, position), v16, 2 * headDim);
                }
                float* q = a.q.data() + static_cast<std::size_t>(h) * headDim;
                prepareHead(q, norms.q, norms.afterRope, a.cosines.data(), a.sines.data(), headDim,
                            eps);
                attendOne(q, keys.data(), values.data(), position + 1, headDim, scale, scores,
                          a.attention.data() + static_cast<std::size_t>(h) * headDim);
            }
        });
        return;
    }

    // A prompt: first every token's heads and cache rows,
    pool_->parallelFor(
        static_cast<std::size_t>(a.n),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                const float* cosines = a.cosines.data() + t * half;
                const float* sines = a.sines.data() + t * half;
                const int position = a.offset + static_cast<int>(t);
                for (int h = 0; h < kvHeads; ++h) {
                    float* k = a.k.data() + (t * kvHeads + h) * headDim;
                    prepareHead(k, norms.k, norms.afterRope, cosines, sines, headDim, eps);
                    floatsToHalves(k, cache.key(layer, h, position), headDim);
                    floatsToHalves(a.v.data() + (t * kvHeads + h) * headDim,
                                   cache.value(layer, h, position), headDim);
                }
                for (int h = 0; h < heads; ++h)
                    prepareHead(a.q.data() + (t * heads + h) * headDim, norms.q, norms.afterRope,
                                cosines, sines, headDim, eps);
            }
        },
        kPromptSlices);
    // then the attention, a unit per kv head and tile of tokens: every query head of the group
    // over the tile's tokens, against keys and values read once for all of them.
    const int tileTokens = attentionTileTokens(groupSize, headDim);
    const int tiles = (a.n + tileTokens - 1) / tileTokens;
    pool_->parallelFor(
        static_cast<std::size_t>(tiles) * kvHeads,
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t unit = begin; unit < end; ++unit) {
                const int kvHead = static_cast<int>(unit % kvHeads);
                const int t0 = zigzag(static_cast<int>(unit / kvHeads), tiles) * tileTokens;
                const kernels::AttentionTile tile{a.q.data(),
                                                  a.attention.data(),
                                                  cache.key(layer, kvHead, 0),
                                                  cache.value(layer, kvHead, 0),
                                                  heads,
                                                  kvHead * groupSize,
                                                  groupSize,
                                                  headDim,
                                                  a.offset,
                                                  t0,
                                                  std::min(a.n, t0 + tileTokens),
                                                  scale};
                attendTile(tile);
            }
        },
        4);
}

void Transformer::feedForward(const LayerWeights& w, Activations& a) const {
    const int n = a.n;
    const int inter = config_.intermediateSize;
    const std::size_t count = static_cast<std::size_t>(n) * inter;
    float* h = a.gate.data();
    if (w.gateUp) {
        // One round: each unit is 64 columns of the SwiGLU output (4 interleaved block pairs of
        // gate and up), computed, combined and quantised for down by the same thread.
        const QuantizedMatrix& gateUp = *w.gateUp;
        float* both = a.up.data(); // n × 2·inter, rows interleaved by blocks of 16
        const std::size_t ld = 2 * static_cast<std::size_t>(inter);
        a.hidden.prepare(n, inter);
        pool_->parallelFor(
            static_cast<std::size_t>(inter / 64),
            [&](std::size_t begin, std::size_t end) {
                gateUp.computeBlocks(static_cast<int>(begin) * 8, static_cast<int>(end) * 8,
                                     a.quantized, both, ld);
                for (int t = 0; t < n; ++t) {
                    const float* row = both + static_cast<std::size_t>(t) * ld;
                    float* out = h + static_cast<std::size_t>(t) * inter;
                    swiGluPairs(row + begin * 128, out + begin * 64,
                                static_cast<int>(end - begin) * 4);
                    for (std::size_t group = begin; group < end; ++group)
                        a.hidden.quantizeGroup(t, static_cast<int>(group), out + group * 64);
                }
            },
            4);
        if (const QuantizedMatrix* down = w.down->quantizedMatrix())
            down->matMul(a.hidden, a.projected.data(), *pool_);
        else
            project(*w.down, h, n, a.projected.data());
        return;
    }
    const LinearProduct gateUp[] = {{&*w.gate, a.gate.data()}, {&*w.up, a.up.data()}};
    Linear::matMulSeveral(gateUp, a.normed.data(), a.quantized, *pool_);
    const float* u = a.up.data();
    // SwiGLU: silu(gate) * up.
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            h[i] = h[i] / (1.0f + std::exp(-h[i])) * u[i];
    };
    // Even one token's worth (the intermediate size, thousands of exp) takes longer alone than
    // one pool round.
    if (count >= kParallelActivationElements)
        pool_->parallelFor(count, run, kPromptSlices);
    else
        run(0, count);
    project(*w.down, a.gate.data(), n, a.projected.data());
}

void Transformer::addInPlace(float* x, const float* y, std::size_t count) const {
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            x[i] += y[i];
    };
    // One token's residual (a few thousand floats) is quicker alone than a pool round.
    if (count >= kParallelNormElements)
        pool_->parallelFor(count, run, kPromptSlices);
    else
        run(0, count);
}

} // namespace quillora::platform::llm
