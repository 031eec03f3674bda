/*
 * Sends a translation as a two-message chat, system prompt then user text, and reads the answer
 * whole or in chunks. makeChatRequest serves both modes. translate reads
 * choices[0].message.content strictly and throws on a wrong shape, whereas translateStreaming
 * reads choices[0].delta.content and passes over chunks of another shape. Its two reader lambdas
 * go to runChatStream together with the request builder.
 */
#include "core/Engines/OpenAICompatibleEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"

#include <nlohmann/json.hpp>

namespace quillora {

OpenAICompatibleEngine::OpenAICompatibleEngine(std::string id, std::string displayName,
                                               std::string baseURL, std::string model,
                                               CredentialProvider keyProvider,
                                               NetworkService& session)
    : CloudEngine(std::move(id), std::move(displayName), std::move(baseURL), std::move(keyProvider),
                  session),
      model_(std::move(model)) {}

HTTPRequest OpenAICompatibleEngine::makeChatRequest(const TranslationRequest& request,
                                                    bool stream) const {
    // The key is fetched before the URL is checked, so when both are unusable the caller sees the
    // key's failure.
    std::string key = requireKey();
    std::string url = baseURL() + "/chat/completions";
    EndpointURL::require(url);

    nlohmann::ordered_json body;
    body["model"] = model_;
    body["messages"] = nlohmann::ordered_json::array({
        {{"role", "system"},
         {"content", request.systemOverride ? *request.systemOverride
                                            : cloudSystemPrompt(request.targetLanguage)}},
        {{"role", "user"}, {"content", request.text}},
    });
    body["temperature"] = 0.2;
    // A one-shot request leaves the member out instead of sending false.
    if (stream) body["stream"] = true;

    HTTPRequest http = HTTPRequest::post(url, boundedjson::dump(body), "application/json");
    http.setHeader("Authorization", "Bearer " + key);
    http.timeout = std::chrono::seconds(60);
    return http;
}

TranslationResult OpenAICompatibleEngine::translate(const TranslationRequest& request,
                                                    std::stop_token stop) const {
    HTTPResponse response = session().data(makeChatRequest(request, false), stop);
    ensureOK(response);
    // A body that is not a chat response is a decoding error, passed on unchanged.
    auto json = boundedjson::parse(response.body);
    // A missing "choices" throws here, but an empty one leaves content empty and ends as
    // emptyResponse below.
    const auto& choices = json.at("choices");
    std::string content;
    if (!choices.empty()) content = choices.at(0).at("message").at("content").get<std::string>();
    std::string text = unicode::trimmed(content);
    if (text.empty()) throw CloudEngineError::emptyResponse();
    return finished(text);
}

Stream<std::string>
OpenAICompatibleEngine::translateStreaming(const TranslationRequest& request) const {
    ChatStreamReader reader;
    // nullopt means the chunk carries no text, which is no failure: {"choices":[{"delta":{}}]} has
    // no content and yields nothing, while a delta with "content":"Hi" yields "Hi".
    reader.text = [](const nlohmann::json& chunk) -> std::optional<std::string> {
        if (!chunk.is_object()) return std::nullopt;
        auto choices = chunk.find("choices");
        if (choices == chunk.end() || !choices->is_array() || choices->empty()) return std::nullopt;
        const auto& first = (*choices)[0];
        if (!first.is_object()) return std::nullopt;
        auto delta = first.find("delta");
        if (delta == first.end() || !delta->is_object()) return std::nullopt;
        auto content = delta->find("content");
        if (content == delta->end() || !content->is_string()) return std::nullopt;
        return content->get<std::string>();
    };
    // The services report a failure after a good status as {"error": {...}} without choices.
    reader.error = [](const nlohmann::json& chunk) -> std::optional<long> {
        // A chunk with choices is not read as an error even if it also has an error member, and
        // "error": null counts as no error.
        if (!chunk.is_object() || chunk.contains("choices")) return std::nullopt;
        auto error = chunk.find("error");
        if (error == chunk.end() || error->is_null()) return std::nullopt;
        if (error->is_object()) {
            // code takes precedence; status is consulted only when code is absent.
            if (auto code = error->find("code"); code != error->end())
                return serviceErrorCode(*code);
            if (auto status = error->find("status"); status != error->end())
                return serviceErrorCode(*status);
        }
        // An error that is not an object, such as {"error":"busy"}, and an object with neither
        // code nor status both end here, so the failure is still reported.
        return -1L;
    };
    // The lambda owns copies of the engine and the request, so it can run after this call has
    // returned; the request is built only when it runs.
    return runChatStream(
        session(), [engine = *this, request] { return engine.makeChatRequest(request, true); },
        std::move(reader));
}

} // namespace quillora
