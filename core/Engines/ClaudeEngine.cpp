/*
 * Sends a translation request to the Messages interface and reads the answer, either whole or as a
 * stream. Both ways build their request in makeRequest and differ there only in the stream flag.
 * The one-shot way joins the text blocks of the reply body, while the streamed way hands eventText
 * and eventError to runChatStream, which calls them for each parsed event.
 */
#include "core/Engines/ClaudeEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"

namespace quillora {

ClaudeEngine::ClaudeEngine(std::string id, std::string baseURL, std::string model,
                           CredentialProvider keyProvider, NetworkService& session)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session),
      model_(std::move(model)) {}

HTTPRequest ClaudeEngine::makeRequest(const TranslationRequest& request, bool stream) const {
    // The key and the URL are both checked before the body is built, so a bad configuration fails
    // without network traffic.
    std::string key = requireKey();
    std::string url = baseURL() + "/v1/messages";
    EndpointURL::require(url);

    // The ordered variant keeps the fields in the order they are inserted; plain json would sort
    // them by name.
    nlohmann::ordered_json body;
    body["model"] = model_;
    body["system"] = request.systemOverride ? *request.systemOverride
                                            : cloudSystemPrompt(request.targetLanguage);
    // A list of two-element lists that each start with a string becomes an object, so this is an
    // array holding one user message.
    body["messages"] =
        nlohmann::ordered_json::array({{{"role", "user"}, {"content", request.text}}});
    body["temperature"] = 0.2;
    if (stream) body["stream"] = true;
    body["max_tokens"] = 2048;

    HTTPRequest http = HTTPRequest::post(url, boundedjson::dump(body), "application/json");
    // Header order as the service documents it; the key never goes into the URL.
    http.headers.clear();
    http.headers.emplace_back("x-api-key", key);
    http.headers.emplace_back("anthropic-version", "2023-06-01");
    // Set by hand because clearing the headers also removed any content type that post() had
    // added.
    http.headers.emplace_back("Content-Type", "application/json");
    http.timeout = std::chrono::seconds(60);
    return http;
}

TranslationResult ClaudeEngine::translate(const TranslationRequest& request,
                                          std::stop_token stop) const {
    HTTPResponse response = session().data(makeRequest(request, false), stop);
    ensureOK(response);
    // A body that is not a messages reply is a decoding error, passed on unchanged.
    auto json = boundedjson::parse(response.body);
    std::string joined;
    // Strict access: a missing "content", a value that is not an array or a block without a type
    // throws. Blocks of other types are skipped, so text "Hel", another type, then text "lo" joins
    // to "Hello".
    for (const auto& block : json.at("content").get_ref<const nlohmann::json::array_t&>()) {
        if (block.at("type").get<std::string>() != "text") continue;
        if (auto text = block.find("text"); text != block.end() && !text->is_null())
            joined += text->get<std::string>();
    }
    std::string text = unicode::trimmed(joined);
    // Tested after trimming, so a reply of white space alone also counts as empty.
    if (text.empty()) throw CloudEngineError::emptyResponse();
    return finished(text);
}

std::optional<std::string> ClaudeEngine::eventText(const nlohmann::json& event) {
    // Unlike the one-shot reply, an event of unexpected shape gives no text instead of throwing,
    // so the stream goes on past events that carry none.
    if (!event.is_object()) return std::nullopt;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string() || *type != "content_block_delta")
        return std::nullopt;
    auto delta = event.find("delta");
    if (delta == event.end() || !delta->is_object()) return std::nullopt;
    // The delta's own type is not looked at: any delta that carries text is text.
    auto text = delta->find("text");
    if (text == delta->end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

std::optional<long> ClaudeEngine::eventError(const nlohmann::json& event) {
    if (!event.is_object()) return std::nullopt;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string() || *type != "error") return std::nullopt;
    auto error = event.find("error");
    if (error == event.end() || !error->is_object()) return std::nullopt;
    // The service names its error by a type ("overloaded_error"), not a number.
    if (auto code = error->find("code"); code != error->end()) return serviceErrorCode(*code);
    // Still a present value, which is what makes runChatStream end the stream; an absent one would
    // let it continue.
    return -1L;
}

Stream<std::string> ClaudeEngine::translateStreaming(const TranslationRequest& request) const {
    // The engine and the request are copied into the builder because it runs on the stream's
    // thread, possibly after the caller's objects are gone. A missing key therefore surfaces
    // through the stream, not from this call.
    return runChatStream(
        session(), [engine = *this, request] { return engine.makeRequest(request, true); },
        ChatStreamReader{&ClaudeEngine::eventText, &ClaudeEngine::eventError});
}

} // namespace quillora
