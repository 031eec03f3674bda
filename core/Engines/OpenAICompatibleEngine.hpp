#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

namespace quillora {

// A chat-model service that speaks the chat-completions protocol: OpenAI, DeepSeek, a local
// Ollama server, or a compatible endpoint the user entered.
class OpenAICompatibleEngine final : public StreamingTranslationEngine {
public:
    // `session` is borrowed: the program's one network session outlives every engine.
    OpenAICompatibleEngine(std::string id, std::string displayName, std::string baseURL,
                           std::string model, CredentialProvider keyProvider,
                           NetworkService& session);

    std::string id() const override { return id_; }
    std::string displayName() const override { return displayName_; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(displayName_); }

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;
    Stream<std::string> translateStreaming(const TranslationRequest& request) const override;

    // The HTTP request of one translation; fails with missingKey or badURL before anything
    // is sent.
    HTTPRequest makeChatRequest(const TranslationRequest& request, bool stream) const;

private:
    std::string id_;
    std::string displayName_;
    std::string baseURL_;
    std::string model_;
    CredentialProvider keyProvider_;
    NetworkService* session_;
};

} // namespace quillora
