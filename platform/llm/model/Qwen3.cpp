// Qwen3: per-head RMSNorm of q and k (q_norm / k_norm) before the rotary embedding; no linear
// biases.
#include "platform/llm/model/Transformer.hpp"

namespace quillora::platform::llm {

namespace {

// Runs a Qwen3 model by filling in the per-layer step of Transformer. The constructor calls
// loadCommon(), adds two norm vectors per layer, and calls releaseWeights() after the last load.
// layer() hands those vectors to attention() and adds the attention and feed-forward results to
// a.x in turn, so each half starts from the sum left by the one before.
class Qwen3 final : public Transformer {
public:
    Qwen3(const ModelConfig& config, std::shared_ptr<const ModelWeights> weights, ThreadPool& pool)
        : Transformer(config, std::move(weights), pool) {
        loadCommon();
        for (int i = 0; i < config_.numLayers; ++i) {
            const std::string prefix = "model.layers." + std::to_string(i) + ".self_attn.";
            // The vector is headDim long, not the full projection width, so all heads of a layer
            // share the same norm weights.
            layers_[i].qNorm = loadVector(prefix + "q_norm.weight", config_.headDim);
            layers_[i].kNorm = loadVector(prefix + "k_norm.weight", config_.headDim);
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
        // The norms are passed by address and stay owned by layers_; no separate step normalises q
        // and k here.
        attention(index, a, cache, {&w.qNorm, &w.kNorm, false});
        project(*w.o, a.attention.data(), n, a.projected.data());
        addInPlace(a.x.data(), a.projected.data(), static_cast<std::size_t>(n) * hidden);

        // Reads a.x after the attention result has been added, so this block cannot move above
        // that addition.
        normAndQuantize(a.x.data(), w.postAttentionNorm, a);
        feedForward(w, a);
        addInPlace(a.x.data(), a.projected.data(), static_cast<std::size_t>(n) * hidden);
    }
};

} // namespace

// Gives other files access to the class, which is private to this one.
std::unique_ptr<Transformer> makeQwen3(const ModelConfig& config,
                                       std::shared_ptr<const ModelWeights> weights,
                                       ThreadPool& pool) {
    return std::make_unique<Qwen3>(config, std::move(weights), pool);
}

} // namespace quillora::platform::llm
