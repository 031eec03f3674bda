/*
 * Turns one request into a JSON POST to the version 2 endpoint and the reply into a single text.
 * translate fetches the key and checks the URL before it builds the body, and maps language codes
 * through lang. Sending, the status check, parsing and the empty test are left to
 * RESTTranslation::complete, which calls the lambda to read the reply.
 */
#include "core/Engines/GoogleTranslateEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/RESTTranslation.hpp"

namespace quillora {

GoogleTranslateEngine::GoogleTranslateEngine(std::string id, std::string baseURL,
                                             CredentialProvider keyProvider,
                                             NetworkService& session)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session) {}

std::string GoogleTranslateEngine::lang(const std::string& code) {
    if (code == "zh-Hans" || code == "zh") return "zh-CN";
    if (code == "zh-Hant") return "zh-TW";
    // Codes without a mapping pass through unchanged, so "en" stays "en".
    return code;
}

TranslationResult GoogleTranslateEngine::translate(const TranslationRequest& request,
                                                   std::stop_token stop) const {
    std::string key = requireKey();
    std::string url = baseURL() + "/language/translate/v2";
    EndpointURL::require(url);

    nlohmann::ordered_json body;
    body["q"] = request.text;
    body["target"] = lang(request.targetLanguage);
    // The service assumes HTML by default; "text" keeps characters such as & and < from being
    // handled as markup.
    body["format"] = "text";
    if (request.sourceLanguage != "auto") body["source"] = lang(request.sourceLanguage);
    HTTPRequest http = HTTPRequest::post(url, boundedjson::dump(body), "application/json");
    http.setHeader("x-goog-api-key", key);
    http.timeout = std::chrono::seconds(60);
    return RESTTranslation::complete(
        session(), http, stop,
        [](const nlohmann::json& reply) {
            std::vector<std::string> segments;
            // at and get_ref throw on a missing member or a wrong type, so a malformed reply fails
            // instead of yielding partial text.
            const auto& items =
                reply.at("data").at("translations").get_ref<const nlohmann::json::array_t&>();
            for (const auto& item : items)
                segments.push_back(item.at("translatedText").get<std::string>());
            return RESTTranslation::joinSegments(segments);
        },
        id(), displayName());
}

} // namespace quillora
