#pragma once

#include "core/Engines/CloudEngine.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Google's Gemini content generation, one-shot or streamed. The model travels in the path,
// the key in the "x-goog-api-key" header, never in a URL.
class GeminiEngine final : public CloudEngine<StreamingTranslationEngine> {
public:
    static constexpr const char* name = "Gemini";

    GeminiEngine(std::string id, std::string baseURL, std::string model,
                 CredentialProvider keyProvider, NetworkService& session);

    // A reply that does not decode is no decoding error: it has no text, so emptyResponse.
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;
    // An {"error": {...}} payload inside the stream ends it with http(code); a stream that
    // ends without text ends with emptyResponse.
    Stream<std::string> translateStreaming(const TranslationRequest& request) const override;

    // The HTTP request of one translation; fails with missingKey or badURL before anything
    // is sent.
    HTTPRequest makeRequest(const TranslationRequest& request, bool stream) const;

    // The text of a reply: the "text" of the first candidate's parts, joined; the empty text
    // for anything else. Never fails.
    static std::string text(std::string_view data);
    // The same over a reply already parsed.
    static std::string partsText(const nlohmann::json& reply);
    // The code of an error payload ({"error": {"code": 429, ...}}), -1 when it has none;
    // absent for other payloads.
    static std::optional<long> errorCode(const nlohmann::json& payload);

private:
    std::string model_;
};

} // namespace quillora
