#pragma once

#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/KVCache.hpp"
#include "platform/llm/model/Linear.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillora::platform::llm {

// The weights of one decoder layer. The optional vectors are empty when the architecture has
// no such tensor.
struct LayerWeights {
    std::vector<float> inputNorm;
    std::vector<float> postAttentionNorm;
    std::optional<Linear> q, k, v, o;
    std::vector<float> qBias, kBias, vBias;
    std::vector<float> qNorm, kNorm;
    std::optional<Linear> gate, up, down;
    // gate and up with their row blocks alternating, when both are quantised alike: one pool
    // round computes both, SwiGLU and the int8 input of down. gate and up are then not loaded.
    std::optional<QuantizedMatrix> gateUp;
};

// The per-head norm of q and k, where the architecture has one, and its place around the
// rotary embedding.
struct HeadNorms {
    const std::vector<float>* q = nullptr;
    const std::vector<float>* k = nullptr;
    bool afterRope = false;
};

// A pre-norm decoder-only transformer with grouped-query attention and a SwiGLU MLP. The
// shared steps live here; each architecture's file (Qwen2.cpp, Qwen3.cpp, HunyuanDense.cpp)
// spells out its own layer graph.
class Transformer {
public:
    // Builds the architecture named by config.modelType over the given weights. Throws
    // ModelLoadError for a missing tensor or a shape that contradicts the config.
    static std::unique_ptr<Transformer>
    load(const ModelConfig& config, std::shared_ptr<const ModelWeights> weights, ThreadPool& pool);
    virtual ~Transformer() = default;

    const ModelConfig& config() const { return config_; }
    // The pool later forward calls run on (benchmarks compare thread counts on one model); it
    // must outlive them.
    void setPool(ThreadPool& pool) { pool_ = &pool; }
    // Rows of the output layer (vocab_size; may exceed the tokenizer's vocabulary).
    int vocabRows() const { return embedding_->rows(); }
    KVCache makeCache() const;
    // Weight bytes one decode step reads: every projection plus the output layer (the embedding
    // lookup reads a single row). The figure memory bandwidth divides into.
    std::size_t weightBytesPerToken() const;

    // Runs `tokens` at positions cache.length() onwards, appends their keys and values to the
    // cache and writes the logits of the last token (vocabRows() floats). Several tokens are
    // processed together with matrix-matrix products.
    void forward(std::span<const std::int32_t> tokens, KVCache& cache, float* logits);

protected:
    Transformer(const ModelConfig& config, std::shared_ptr<const ModelWeights> weights,
                ThreadPool& pool);

    // Per-forward buffers, each holding `n` rows.
    struct Activations {
        int n = 0;
        int offset = 0; // position of row 0
        std::vector<float> x, normed, q, k, v, attention, projected, gate, up;
        QuantizedActivations quantized; // normed, quantised for the next projections
        QuantizedActivations hidden;    // SwiGLU output, quantised for down
        // Rotary cos/sin of each row's position ([n][headDim / 2]), shared by q, k and every layer.
        std::vector<float> cosines, sines;
    };

    // The architecture's layer: updates the residual stream a.x in place.
    virtual void layer(int index, Activations& a, KVCache& cache) = 0;

    // Shared loading of the tensors every architecture has; the caller adds its own extras.
    void loadCommon();
    std::vector<float> loadVector(const std::string& name, int size) const;
    // Drops the file mappings once an architecture has loaded everything it needs.
    void releaseWeights();

    // Building blocks, each over the n rows of a chunk.
    void rmsNorm(const float* x, const std::vector<float>& weight, int rows, int dim,
                 float* out) const;
    // a.normed = RMSNorm(x) and a.quantized = its int8 form, in one pass per row (one pool
    // round over the rows of a prompt, inline for one token).
    void normAndQuantize(const float* x, const std::vector<float>& weight, Activations& a) const;
    void project(const Linear& w, const float* x, int n, float* y) const;
    // q, k and v of a.normed (quantised in a.quantized) in one pool round.
    void projectQKV(const LayerWeights& w, Activations& a) const;
    void addBias(float* y, const std::vector<float>& bias, int n) const;
    // The rest of the attention block after the q/k/v projections: each head's norm and rotary
    // embedding, the keys and values into the cache, causal attention over every cached
    // position up to each query's own. One pool round for one token; two for a prompt (the
    // cache rows first, then the attention batched per kv head over tiles of tokens).
    void attention(int layer, Activations& a, KVCache& cache, const HeadNorms& norms) const;
    // down(silu(gate(a.normed)) * up(a.normed)) into a.projected.
    void feedForward(const LayerWeights& w, Activations& a) const;
    // x += y; a prompt's rows in one pool round.
    void addInPlace(float* x, const float* y, std::size_t count) const;

    ModelConfig config_;
    std::shared_ptr<const ModelWeights> weights_;
    ThreadPool* pool_;
    std::optional<Linear> embedding_;
    std::optional<Linear> lmHead_; // absent when tied to the embedding
    std::vector<float> finalNorm_;
    std::vector<LayerWeights> layers_;
    std::vector<double> inverseFrequencies_;
    Activations scratch_;
    int qDim_ = 0;
    int kvDim_ = 0;
};

std::unique_ptr<Transformer> makeQwen2(const ModelConfig&, std::shared_ptr<const ModelWeights>,
                                       ThreadPool&);
std::unique_ptr<Transformer> makeQwen3(const ModelConfig&, std::shared_ptr<const ModelWeights>,
                                       ThreadPool&);
std::unique_ptr<Transformer> makeHunyuanDense(const ModelConfig&,
                                              std::shared_ptr<const ModelWeights>, ThreadPool&);

} // namespace quillora::platform::llm
