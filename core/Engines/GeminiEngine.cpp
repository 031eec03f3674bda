/*
 * Builds Gemini requests and reads the replies, whole or streamed. makeRequest serves both modes
 * and varies only the method at the end of the URL. translate sends the request, checks the status
 * and trims the extracted text, while translateStreaming hands makeRequest, partsText and
 * errorCode to runChatStream. Both modes read text through partsText, so a whole reply and a
 * stream chunk are held to the same shape.
 */
#include "core/Engines/GeminiEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"

namespace quillora {

GeminiEngine::GeminiEngine(std::string id, std::string baseURL, std::string model,
                           CredentialProvider keyProvider, NetworkService& session)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session),
      model_(std::move(model)) {}

HTTPRequest GeminiEngine::makeRequest(const TranslationRequest& request, bool stream) const {
    std::string key = requireKey();
    // The model is inserted as given; a name that breaks the URL fails here as badURL.
    std::string url = baseURL() + "/v1beta/models/" + model_ +
                      (stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
    EndpointURL::require(url);

    using Json = nlohmann::ordered_json;
    // An override replaces the default system prompt entirely; the text to translate stays apart
    // from it, in "contents".
    std::string system = request.systemOverride ? *request.systemOverride
                                                : cloudSystemPrompt(request.targetLanguage);
    Json body;
    body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", system}}})}};
    body["contents"] = Json::array(
        {Json{{"role", "user"}, {"parts", Json::array({Json{{"text", request.text}}})}}});
    body["generationConfig"] = Json{{"temperature", 0.2}};

    HTTPRequest http = HTTPRequest::post(url, boundedjson::dump(body), "application/json");
    // This drops whatever headers post put in place, so Content-Type has to be added again by
    // hand.
    http.headers.clear();
    http.headers.emplace_back("x-goog-api-key", key);
    http.headers.emplace_back("Content-Type", "application/json");
    http.timeout = std::chrono::seconds(60);
    return http;
}

std::string GeminiEngine::partsText(const nlohmann::json& reply) {
    // Every member is optional; whatever has another shape simply contributes no text.
    if (!reply.is_object()) return {};
    // Members are looked up with find because operator[] on a const object has undefined behaviour
    // for a missing key, and at would throw.
    auto candidates = reply.find("candidates");
    if (candidates == reply.end() || !candidates->is_array() || candidates->empty()) return {};
    const auto& first = (*candidates)[0];
    if (!first.is_object()) return {};
    auto content = first.find("content");
    if (content == first.end() || !content->is_object()) return {};
    auto parts = content->find("parts");
    if (parts == content->end() || !parts->is_array()) return {};
    std::string joined;
    // Parts without a text are skipped, not treated as the end:
    // [{"text":"Hel"},{"x":1},{"text":"lo"}] gives "Hello".
    for (const auto& part : *parts) {
        if (!part.is_object()) continue;
        if (auto t = part.find("text"); t != part.end() && t->is_string())
            joined += t->get_ref<const std::string&>();
    }
    return joined;
}

std::string GeminiEngine::text(std::string_view data) {
    auto json = boundedjson::parse(data, false);
    // A body that does not parse arrives here as a discarded value and becomes the empty text,
    // which translate then reports as emptyResponse.
    if (json.is_discarded()) return {};
    return partsText(json);
}

std::optional<long> GeminiEngine::errorCode(const nlohmann::json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto error = payload.find("error");
    if (error == payload.end() || !error->is_object()) return std::nullopt;
    // An error object without a code still has to count as a failure, so it gives -1; nullopt is
    // kept for payloads that hold no error object.
    if (auto code = error->find("code"); code != error->end()) return serviceErrorCode(*code);
    return -1L;
}

TranslationResult GeminiEngine::translate(const TranslationRequest& request,
                                          std::stop_token stop) const {
    HTTPResponse response = session().data(makeRequest(request, false), stop);
    ensureOK(response);
    // Trimming comes before the empty test, so a reply of white space alone also counts as empty.
    std::string result = unicode::trimmed(text(std::string_view(response.body)));
    if (result.empty()) throw CloudEngineError::emptyResponse();
    return finished(result);
}

Stream<std::string> GeminiEngine::translateStreaming(const TranslationRequest& request) const {
    // The engine and the request are captured by value, so the lambda does not depend on this
    // object or the caller's request staying alive. A missing key or bad URL surfaces when the
    // lambda runs.
    return runChatStream(
        session(), [engine = *this, request] { return engine.makeRequest(request, true); },
        ChatStreamReader{&GeminiEngine::partsText, &GeminiEngine::errorCode});
}

} // namespace quillora
