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

        normAndQuantize(a.x.data(), w.inputNorm, a);
        projectQKV(w, a);
        const HeadNorms norms =
            config_.useQKNorm ? HeadNorms{&w.qNorm, &w.kNorm, true} : HeadNorms{};
        attention(index, a, cache, norms);
        project(*w.o, a.attention.data(), n, a.projected.data());
        addInPlace(a.x.data(), a.projected.data(), static_cast<std::size_t>(n) * hidden);

        normAndQuantize(a.x.data(), w.postAttentionNorm, a);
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
