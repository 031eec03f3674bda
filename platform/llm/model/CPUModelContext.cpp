/*
 * Connects a transformer, a tokenizer and an optional chat template into one object that goes from
 * prompt text to generated token ids. prepareInput encodes the prompt, templated or raw, and its
 * ids are the form of input that generate takes. Each generate call runs a new Generator over the
 * one predictor the context keeps, so the key-value cache memory is shared between calls.
 */
#include "platform/llm/model/CPUModelContext.hpp"

#include "platform/llm/tokenizer/StreamingDetokenizer.hpp"

#include <algorithm>

namespace quillora::platform::llm {

CPUModelContext::CPUModelContext(std::unique_ptr<Transformer> model,
                                 std::shared_ptr<const Tokenizer> tokenizer,
                                 std::optional<ChatTemplate> chatTemplate,
                                 std::vector<std::int32_t> stopTokens)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)),
      chatTemplate_(std::move(chatTemplate)), stopTokens_(std::move(stopTokens)),
      predictor_(*model_) {}

std::vector<std::int32_t> CPUModelContext::prepareInput(const std::string& prompt,
                                                        const nlohmann::json& templateContext) {
    // A folder without a chat template is a base model: it reads the prompt as it is.
    if (!chatTemplate_) return tokenizer_->encode(prompt);
    // Any other JSON type, null included, becomes an empty object, so the template is given an
    // object in every case.
    const nlohmann::json context =
        templateContext.is_object() ? templateContext : nlohmann::json::object();
    return tokenizer_->encode(chatTemplate_->render({ChatMessage{"user", prompt}}, context, true));
}

std::unique_ptr<TextDetokenizer> CPUModelContext::makeDetokenizer() const {
    return std::make_unique<StreamingDetokenizer>(tokenizer_);
}

GenerateResult CPUModelContext::generate(
    const std::vector<std::int32_t>& input, const GenerateParameters& parameters,
    const std::function<GenerationStep(const std::vector<std::int32_t>&)>& onToken) {
    // Rows past the tokenizer's vocabulary are padding: never sample them.
    const int samplable = static_cast<int>(std::min<std::size_t>(
        tokenizer_->vocabularySize(), static_cast<std::size_t>(model_->vocabRows())));
    // The Generator lives for this call only. It resets predictor_ before feeding input, so no
    // tokens carry over from an earlier call.
    Generator generator(predictor_, stopTokens_, samplable);
    return generator.generate(input, parameters, onToken);
}

} // namespace quillora::platform::llm
