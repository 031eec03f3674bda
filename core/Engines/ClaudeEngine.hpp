#pragma once

#include "core/Engines/CloudEngine.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillora {

// Anthropic's Messages interface, one-shot or streamed.
class ClaudeEngine final : public CloudEngine<StreamingTranslationEngine> {
public:
    static constexpr const char* name = "Claude";

    ClaudeEngine(std::string id, std::string baseURL, std::string model,
                 CredentialProvider keyProvider, NetworkService& session);

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;
    // An error event inside the stream ends it with http(code), -1 since the service sends
    // no numeric code; a stream that ends without text ends with emptyResponse.
    Stream<std::string> translateStreaming(const TranslationRequest& request) const override;

    // The HTTP request of one translation; fails with missingKey or badURL before anything
    // is sent.
    HTTPRequest makeRequest(const TranslationRequest& request, bool stream) const;

    // The text of one stream event: the delta's "text" of a "content_block_delta" event.
    static std::optional<std::string> eventText(const nlohmann::json& event);
    // The code of an error event ({"type":"error","error":{...}}); absent for other events.
    static std::optional<long> eventError(const nlohmann::json& event);

private:
    std::string model_;
};

} // namespace quillora
