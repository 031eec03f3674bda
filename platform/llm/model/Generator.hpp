#pragma once

#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/model/KVCache.hpp"
#include "platform/llm/model/Transformer.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quillora::platform::llm {

// What the generation loop needs of a model: feed tokens, get the next token's logits.
class TokenPredictor {
public:
    virtual ~TokenPredictor() = default;
    virtual int vocabRows() const = 0;
    // Starts a new sequence.
    virtual void reset() = 0;
    // Appends tokens to the sequence and writes the logits (vocabRows() floats) that follow.
    virtual void append(std::span<const std::int32_t> tokens, float* logits) = 0;
};

// A transformer with its own key-value cache.
class TransformerPredictor final : public TokenPredictor {
public:
    explicit TransformerPredictor(Transformer& model) : model_(model), cache_(model.makeCache()) {}
    int vocabRows() const override { return model_.vocabRows(); }
    void reset() override { cache_.clear(); }
    void append(std::span<const std::int32_t> tokens, float* logits) override {
        model_.forward(tokens, cache_, logits);
    }
    const KVCache& cache() const { return cache_; }

private:
    Transformer& model_;
    KVCache cache_;
};

// The generation loop: the prompt in chunks (matrix-matrix products), then one token at a
// time. Ends on a stop token (which is not reported), on maxTokens, or when onToken answers
// stop.
class Generator {
public:
    // Logits of ids at or beyond samplableVocab (the embedding's padding rows) are never drawn.
    Generator(TokenPredictor& predictor, std::vector<std::int32_t> stopTokens, int samplableVocab);

    GenerateResult
    generate(std::span<const std::int32_t> input, const GenerateParameters& parameters,
             const std::function<GenerationStep(const std::vector<std::int32_t>&)>& onToken);

    // Prompt tokens per forward call during prefill.
    int prefillChunk = 512;

private:
    TokenPredictor& predictor_;
    std::vector<std::int32_t> stopTokens_;
    int samplableVocab_;
};

} // namespace quillora::platform::llm
