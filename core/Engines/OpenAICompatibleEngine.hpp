#pragma once

#include "core/Engines/CloudEngine.hpp"

namespace quillora {

// A chat-model service that speaks the chat-completions protocol: OpenAI, DeepSeek, a local
// Ollama server, or a compatible endpoint the user entered.
class OpenAICompatibleEngine final : public CloudEngine<StreamingTranslationEngine> {
public:
    OpenAICompatibleEngine(std::string id, std::string displayName, std::string baseURL,
                           std::string model, CredentialProvider keyProvider,
                           NetworkService& session);

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;
    Stream<std::string> translateStreaming(const TranslationRequest& request) const override;

    // The HTTP request of one translation; fails with missingKey or badURL before anything
    // is sent.
    HTTPRequest makeChatRequest(const TranslationRequest& request, bool stream) const;

private:
    std::string model_;
};

} // namespace quillora
