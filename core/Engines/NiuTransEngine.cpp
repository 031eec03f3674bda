/*
 * Posts one text with the key inside the JSON body, then reads either an error code or the
 * translated text from the reply. Both language codes go through lang, which leaves "auto"
 * unchanged, so an undetermined source is sent explicitly. RESTTranslation::complete runs the
 * exchange, and the lambda reports a service error by throwing from inside it.
 */
#include "core/Engines/NiuTransEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/RESTTranslation.hpp"

namespace quillora {

NiuTransEngine::NiuTransEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                               NetworkService& session)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session) {}

std::string NiuTransEngine::lang(const std::string& code) {
    if (code == "zh-Hans" || code == "zh") return "zh";
    if (code == "zh-Hant") return "cht";
    return code;
}

TranslationResult NiuTransEngine::translate(const TranslationRequest& request,
                                            std::stop_token stop) const {
    std::string key = requireKey();
    std::string url = baseURL() + "/NiuTransServer/translation";
    EndpointURL::require(url);

    nlohmann::ordered_json body;
    body["from"] = lang(request.sourceLanguage);
    body["to"] = lang(request.targetLanguage);
    body["apikey"] = key;
    body["src_text"] = request.text;
    HTTPRequest http = HTTPRequest::post(url, boundedjson::dump(body), "application/json");
    http.timeout = std::chrono::seconds(60);
    http.carriesCredentials = true; // the key is in the body
    // The reader tests error_code before it looks for text. The code must be a JSON string: "42"
    // becomes http(42), a string that is no number http(-1), and another type throws a type error.
    return RESTTranslation::complete(
        session(), http, stop,
        [](const nlohmann::json& reply) {
            // Any error code, "0" included, is a failure: successful replies carry none.
            if (const auto* code = RESTTranslation::optionalMember(reply, "error_code"))
                throw CloudEngineError::http(
                    RESTTranslation::serviceCode(code->get_ref<const std::string&>()));
            // A missing or null tgt_text gives the empty text, which complete turns into
            // emptyResponse.
            const auto* text = RESTTranslation::optionalMember(reply, "tgt_text");
            return text ? text->get<std::string>() : std::string();
        },
        id(), displayName());
}

} // namespace quillora
