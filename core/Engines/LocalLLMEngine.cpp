/*
 * Turns a request into one prompt string and runs it through a token generator. translateStreaming
 * returns the generator's stream, and translate drains that same stream into one text, with a
 * blank check before and after.
 */
#include "core/Engines/LocalLLMEngine.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/LLM/TranslationPrompt.hpp"
#include "core/Models/TranslationError.hpp"

namespace quillora {

// The generator must not be null, since translateStreaming dereferences it directly.
LocalLLMEngine::LocalLLMEngine(std::string id, std::string displayName,
                               std::shared_ptr<const TokenStreamGenerator> generator)
    : id_(std::move(id)), displayName_(std::move(displayName)), generator_(std::move(generator)) {}

std::string LocalLLMEngine::prompt(const TranslationRequest& request) {
    if (request.systemOverride) return *request.systemOverride + "\n\n" + request.text;
    // Glossary and persona are taken from one snapshot, not fetched by two separate calls.
    auto snapshot = PromptContext::shared().snapshot();
    return TranslationPrompt::build(request, snapshot.glossary, snapshot.persona);
}

Stream<std::string> LocalLLMEngine::translateStreaming(const TranslationRequest& request) const {
    return generator_->generate(prompt(request));
}

TranslationResult LocalLLMEngine::translate(const TranslationRequest& request,
                                            std::stop_token stop) const {
    if (unicode::isBlank(request.text)) throw TranslationError::emptyInput();
    auto stream = translateStreaming(request);
    std::string text;
    // The loop ends when next returns no value; chunks are joined without a separator.
    while (auto chunk = stream.next(stop))
        text += *chunk;
    if (unicode::isBlank(text)) throw CloudEngineError::emptyResponse();
    return {text, id_, ProcessingPath::localLLM(), 0};
}

} // namespace quillora
