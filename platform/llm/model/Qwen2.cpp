// Qwen2 (Qwen2.5): additive biases on the q, k and v projections; no q/k norm.
#include "platform/llm/model/Transformer.hpp"

namespace quillora::platform::llm {

namespace {

// Runs a Qwen2 model by filling in the per-layer step of Transformer. The constructor calls
// loadCommon(), adds the three bias vectors of each layer, and calls releaseWeights() once nothing
// more has to be loaded. layer() then updates a.x in place, first with the attention result and
// then with the feed-forward result, passing intermediate values through the shared Activations.
class Qwen2 final : public Transformer {
public:
    Qwen2(const ModelConfig& config, std::shared_ptr<const ModelWeights> weights, ThreadPool& pool)
        : Transformer(config, std::move(weights), pool) {
        loadCommon();
        for (int i = 0; i < config_.numLayers; ++i) {
            const std::string prefix = "model.layers." + std::to_string(i) + ".self_attn.";
            // The q bias has its own width because there may be fewer key/value heads than query
            // heads.
            layers_[i].qBias = loadVector(prefix + "q_proj.bias", qDim_);
            layers_[i].kBias = loadVector(prefix + "k_proj.bias", kvDim_);
            layers_[i].vBias = loadVector(prefix + "v_proj.bias", kvDim_);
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
        // The biases must be in place before attention() uses the projections.
        addBias(a.q.data(), w.qBias, n);
        addBias(a.k.data(), w.kBias, n);
        addBias(a.v.data(), w.vBias, n);
        attention(index, a, cache, {});
        project(*w.o, a.attention.data(), n, a.projected.data());
        // The cast comes before the multiplication, so the element count is computed in size_t and
        // not in int.
        addInPlace(a.x.data(), a.projected.data(), static_cast<std::size_t>(n) * hidden);

        normAndQuantize(a.x.data(), w.postAttentionNorm, a);
        feedForward(w, a);
        addInPlace(a.x.data(), a.projected.data(), static_cast<std::size_t>(n) * hidden);
    }
};

} // namespace

// The class is local to this file, so other code obtains it here, as a Transformer.
std::unique_ptr<Transformer> makeQwen2(const ModelConfig& config,
                                       std::shared_ptr<const ModelWeights> weights,
                                       ThreadPool& pool) {
    return std::make_unique<Qwen2>(config, std::move(weights), pool);
}

} // namespace quillora::platform::llm
