#include "platform/llm/model/Transformer.hpp"

#include "platform/llm/ModelContainer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillora::platform::llm {

namespace {

constexpr std::size_t kParallelNormElements = 32768;
constexpr std::size_t kParallelActivationElements = 2048;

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
    : config_(config), weights_(std::move(weights)), pool_(pool) {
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
    embedding_.emplace(Linear::load(*weights_, "model.embed_tokens", c, rows, c.hiddenSize));
    if (!c.tieWordEmbeddings)
        lmHead_.emplace(Linear::load(*weights_, "lm_head", c, rows, c.hiddenSize));
    finalNorm_ = loadVector("model.norm.weight", c.hiddenSize);

    layers_.resize(c.numLayers);
    for (int i = 0; i < c.numLayers; ++i) {
        auto& l = layers_[i];
        auto linear = [&](const char* rest, int out, int in) {
            return Linear::load(*weights_, layerName(i, rest), c, out, in);
        };
        l.inputNorm = loadVector(layerName(i, "input_layernorm.weight"), c.hiddenSize);
        l.postAttentionNorm =
            loadVector(layerName(i, "post_attention_layernorm.weight"), c.hiddenSize);
        l.q.emplace(linear("self_attn.q_proj", qDim_, c.hiddenSize));
        l.k.emplace(linear("self_attn.k_proj", kvDim_, c.hiddenSize));
        l.v.emplace(linear("self_attn.v_proj", kvDim_, c.hiddenSize));
        l.o.emplace(linear("self_attn.o_proj", c.hiddenSize, qDim_));
        l.gate.emplace(linear("mlp.gate_proj", c.intermediateSize, c.hiddenSize));
        l.up.emplace(linear("mlp.up_proj", c.intermediateSize, c.hiddenSize));
        l.down.emplace(linear("mlp.down_proj", c.hiddenSize, c.intermediateSize));
    }
}

void Transformer::releaseWeights() {
    // Everything has been copied into the kernels' own layout; the mappings are no longer needed.
    weights_.reset();
}

std::size_t Transformer::weightBytesPerToken() const {
    std::size_t bytes = (lmHead_ ? *lmHead_ : *embedding_).storageBytes();
    for (const auto& l : layers_)
        for (const auto* m : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down})
            bytes += (*m)->storageBytes();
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
    size(a.up, rows * c.intermediateSize);

    // The angles depend only on the position: computed once here instead of in every layer.
    const int half = c.headDim / 2;
    size(a.cosines, rows * half);
    size(a.sines, rows * half);
    for (int t = 0; t < n; ++t) {
        const double position = static_cast<double>(a.offset) + static_cast<double>(t);
        for (int i = 0; i < half; ++i) {
            const double angle = position * inverseFrequencies_[i];
            a.cosines[static_cast<std::size_t>(t) * half + i] = static_cast<float>(std::cos(angle));
            a.sines[static_cast<std::size_t>(t) * half + i] = static_cast<float>(std::sin(angle));
        }
    }

    for (int t = 0; t < n; ++t) {
        const std::int32_t token = tokens[t];
        if (token < 0 || token >= vocabRows())
            throw std::out_of_range("token id outside the vocabulary");
        embedding_->row(token, a.x.data() + static_cast<std::size_t>(t) * c.hiddenSize);
    }
    cache.reserve(a.offset + n);
    for (int i = 0; i < c.numLayers; ++i)
        layer(i, a, cache);
    cache.advance(n);

    // Only the last position's logits are needed to pick the next token.
    const float* last = a.x.data() + (rows - 1) * c.hiddenSize;
    rmsNorm(last, finalNorm_, 1, c.hiddenSize, a.normed.data());
    (lmHead_ ? *lmHead_ : *embedding_).matVec(a.normed.data(), logits, pool_);
}

void Transformer::rmsNorm(const float* x, const std::vector<float>& weight, int rows, int dim,
                          float* out) const {
    const float eps = config_.rmsNormEps;
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const float* in = x + r * dim;
            float* o = out + r * dim;
            float acc[8] = {};
            int i = 0;
            for (; i + 8 <= dim; i += 8)
                for (int j = 0; j < 8; ++j)
                    acc[j] += in[i + j] * in[i + j];
            float sum = 0;
            for (; i < dim; ++i)
                sum += in[i] * in[i];
            for (float v : acc)
                sum += v;
            const float scale = 1.0f / std::sqrt(sum / dim + eps);
            for (int d = 0; d < dim; ++d)
                o[d] = in[d] * scale * weight[d];
        }
    };
    // A decode step's norms (one hidden row, or the q heads of one token) take a few hundred
    // nanoseconds: less than handing them to the pool costs.
    if (static_cast<std::size_t>(rows) * dim >= kParallelNormElements)
        pool_.parallelFor(static_cast<std::size_t>(rows), run);
    else
        run(0, static_cast<std::size_t>(rows));
}

void Transformer::project(const Linear& w, const float* x, int n, float* y) const {
    w.matMul(x, n, y, pool_);
}

void Transformer::projectQKV(const LayerWeights& w, Activations& a) const {
    const LinearProduct products[] = {
        {&*w.q, a.q.data()}, {&*w.k, a.k.data()}, {&*w.v, a.v.data()}};
    Linear::matMulSeveral(products, a.normed.data(), a.n, pool_);
}

void Transformer::addBias(float* y, const std::vector<float>& bias, int n) const {
    const std::size_t dim = bias.size();
    for (int t = 0; t < n; ++t)
        for (std::size_t d = 0; d < dim; ++d)
            y[t * dim + d] += bias[d];
}

void Transformer::rope(float* x, const Activations& a, int heads) const {
    const int headDim = config_.headDim;
    const int half = headDim / 2;
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            const float* cosines = a.cosines.data() + t * half;
            const float* sines = a.sines.data() + t * half;
            for (int h = 0; h < heads; ++h) {
                float* v = x + (t * heads + h) * headDim;
                for (int i = 0; i < half; ++i) {
                    const float x1 = v[i];
                    const float x2 = v[i + half];
                    v[i] = x1 * cosines[i] - x2 * sines[i];
                    v[i + half] = x1 * sines[i] + x2 * cosines[i];
                }
            }
        }
    };
    if (a.n >= 16)
        pool_.parallelFor(static_cast<std::size_t>(a.n), run);
    else
        run(0, static_cast<std::size_t>(a.n));
}

void Transformer::storeKV(int layer, const Activations& a, KVCache& cache) const {
    const int headDim = config_.headDim;
    for (int t = 0; t < a.n; ++t)
        for (int h = 0; h < config_.numKVHeads; ++h) {
            const std::size_t from =
                (static_cast<std::size_t>(t) * config_.numKVHeads + h) * headDim;
            std::memcpy(cache.key(layer, h, a.offset + t), a.k.data() + from,
                        sizeof(float) * headDim);
            std::memcpy(cache.value(layer, h, a.offset + t), a.v.data() + from,
                        sizeof(float) * headDim);
        }
}

void Transformer::attend(int layer, Activations& a, const KVCache& cache) const {
    const int heads = config_.numHeads;
    const int headDim = config_.headDim;
    const int groupSize = heads / config_.numKVHeads; // query heads per kv head, contiguous
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    pool_.parallelFor(
        static_cast<std::size_t>(a.n) * heads, [&](std::size_t begin, std::size_t end) {
            thread_local std::vector<float> scores;
            for (std::size_t unit = begin; unit < end; ++unit) {
                const int t = static_cast<int>(unit / heads);
                const int h = static_cast<int>(unit % heads);
                const int kvHead = h / groupSize;
                const int visible = a.offset + t + 1; // causal: itself and everything before
                if (scores.size() < static_cast<std::size_t>(visible)) scores.resize(visible);
                const float* q = a.q.data() + unit * headDim;
                float maxScore = -INFINITY;
                for (int p = 0; p < visible; ++p) {
                    scores[p] = dot(q, cache.key(layer, kvHead, p), headDim) * scale;
                    maxScore = std::max(maxScore, scores[p]);
                }
                float total = 0;
                for (int p = 0; p < visible; ++p) {
                    scores[p] = std::exp(scores[p] - maxScore);
                    total += scores[p];
                }
                float* out = a.attention.data() + unit * headDim;
                std::fill(out, out + headDim, 0.0f);
                const float inverse = 1.0f / total;
                for (int p = 0; p < visible; ++p) {
                    const float w = scores[p] * inverse;
                    const float* v = cache.value(layer, kvHead, p);
                    for (int d = 0; d < headDim; ++d)
                        out[d] += w * v[d];
                }
            }
        });
}

void Transformer::feedForward(const LayerWeights& w, Activations& a) const {
    const int n = a.n;
    const std::size_t count = static_cast<std::size_t>(n) * config_.intermediateSize;
    const LinearProduct gateUp[] = {{&*w.gate, a.gate.data()}, {&*w.up, a.up.data()}};
    Linear::matMulSeveral(gateUp, a.normed.data(), n, pool_);
    float* g = a.gate.data();
    const float* u = a.up.data();
    // SwiGLU: silu(gate) * up.
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            g[i] = g[i] / (1.0f + std::exp(-g[i])) * u[i];
    };
    // Even one token's worth (the intermediate size, thousands of exp) takes longer alone than
    // one pool round.
    if (count >= kParallelActivationElements)
        pool_.parallelFor(count, run);
    else
        run(0, count);
    project(*w.down, a.gate.data(), n, a.projected.data());
}

void Transformer::addInPlace(float* x, const float* y, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        x[i] += y[i];
}

} // namespace quillora::platform::llm
