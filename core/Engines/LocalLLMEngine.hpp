#pragma once

#include "core/Engines/TranslationEngine.hpp"

namespace quillora {

// The local language model as an engine: builds the prompt from the request and the prompt
// context, and reads the generator's stream.
class LocalLLMEngine final : public StreamingTranslationEngine {
public:
    LocalLLMEngine(std::string id, std::string displayName,
                   std::shared_ptr<const TokenStreamGenerator> generator);

    std::string id() const override { return id_; }
    std::string displayName() const override { return displayName_; }
    bool isLocal() const override { return true; }
    ProcessingPath processingPath() const override { return ProcessingPath::localLLM(); }

    // Fails with emptyInput on blank text, and with emptyResponse when the model produced
    // nothing (an empty translation must never pass for a success).
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;
    // The generator's stream, unchanged.
    Stream<std::string> translateStreaming(const TranslationRequest& request) const override;

    // The model input for a request: the override, a blank line and the text; or the built
    // translation prompt with the current persona and glossary.
    static std::string prompt(const TranslationRequest& request);

private:
    std::string id_;
    std::string displayName_;
    std::shared_ptr<const TokenStreamGenerator> generator_;
};

} // namespace quillora
