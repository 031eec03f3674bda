// Hunyuan dense (hunyuan_v1_dense): per-head RMSNorm of q and k (query_layernorm /
// key_layernorm) applied AFTER the rotary embedding, the reverse of Qwen3; the rotary base is
// raised by the NTK alpha in ModelConfig. The cached keys are rotated and then normalised.
#include "platform/llm/model/Transformer.hpp"

namespace quillora::platform::llm {

namespace {

class HunyuanDense final : public Transformer {
public:
    HunyuanDense(const ModelConfig& config, std::shared_ptr<const ModelWeights> weights,
                 ThreadPool& pool)
        : Transformer(config, std::move(weights), pool) {
        loadCommon();
        for (int i = 0; i < config_.numLayers && config_.useQKNorm; ++i) {
            const std::string prefix = "model.layers." + std::to_string(i) + ".self_attn.";
            layers_[i].qNorm = loadVector(prefix + "query_layernorm.weight", config_.headDim);
            layers_[i].kNorm = loadVector(prefix + "key_layernorm.weight", config_.headDim);
        }
        releaseWeights();
    }

private:
    void layer(int index, Activations& a, KVCache& cache) override {
        const auto& w = layers_[index];
        const int n = a.n;
        const int hidden = config_.hiddenSize;

        rmsNorm(a.x.data(), w.inputNorm, n, hidden, a.normed.data());
        projectQKV(w, a);
        rope(a.q.data(), a, config_.numHeads);
        rope(a.k.data(), a, config_.numKVHeads);
        if (config_.useQKNorm) {
            rmsNorm(a.q.data(), w.qNorm, n * config_.numHeads, config_.headDim, a.q.data());
            rmsNorm(a.k.data(), w.kNorm, n * config_.numKVHeads, config_.headDim, a.k.data());
        }
        storeKV(index, a, cache);
        attend(index, a, cache);
        project(*w.o, a.attention.data(), n, a.projected.data());
        addInPlace(a.x.data(), a.projected.data(), static_cast<std::size_t>(n) * hidden);

        rmsNorm(a.x.data(), w.postAttentionNorm, n, hidden, a.normed.data());
        feedForward(w, a);
        addInPlace(a.x.data(), a.projected.data(), static_cast<std::size_t>(n) * hidden);
    }
};

} // namespace

std::unique_ptr<Transformer> makeHunyuanDense(const ModelConfig& config,
                                              std::shared_ptr<const ModelWeights> weights,
                                              ThreadPool& pool) {
    return std::make_unique<HunyuanDense>(config, std::move(weights), pool);
}

} // namespace quillora::platform::llm
