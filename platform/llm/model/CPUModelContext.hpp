/*
 * Declares the CPU implementation of ModelContext, which owns the transformer and the template,
 * shares the tokenizer and keeps one predictor bound to the transformer. Text goes in through
 * prepareInput, ids through generate, and makeDetokenizer supplies the way back to text.
 */
#pragma once

#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/Generator.hpp"
#include "platform/llm/model/Transformer.hpp"
#include "platform/llm/template/ChatTemplate.hpp"
#include "platform/llm/tokenizer/Tokenizer.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quillora::platform::llm {

// One loaded model folder on the CPU: transformer, tokenizer, chat template and the ids that
// end a generation.
class CPUModelContext final : public ModelContext {
public:
    CPUModelContext(std::unique_ptr<Transformer> model, std::shared_ptr<const Tokenizer> tokenizer,
                    std::optional<ChatTemplate> chatTemplate, std::vector<std::int32_t> stopTokens);

    std::vector<std::int32_t> prepareInput(const std::string& prompt,
                                           const nlohmann::json& templateContext) override;
    std::unique_ptr<TextDetokenizer> makeDetokenizer() const override;
    GenerateResult generate(
        const std::vector<std::int32_t>& input, const GenerateParameters& parameters,
        const std::function<GenerationStep(const std::vector<std::int32_t>&)>& onToken) override;

    const Transformer& model() const { return *model_; }
    const std::vector<std::int32_t>& stopTokens() const { return stopTokens_; }

private:
    // Must stay declared before predictor_: members are initialised in declaration order, and
    // predictor_ takes a reference to *model_ and builds its cache from it. Destruction runs in
    // reverse, so the predictor goes first.
    std::unique_ptr<Transformer> model_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    // Empty for a folder without a template; prepareInput then encodes the prompt unchanged.
    std::optional<ChatTemplate> chatTemplate_;
    std::vector<std::int32_t> stopTokens_;
    TransformerPredictor predictor_;
};

} // namespace quillora::platform::llm
