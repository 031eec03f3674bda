/*
 * Translates text with a JSON POST that names only a target direction. An unsupported target is
 * refused before anything is sent, and the reply's "target" array is joined into one text. For
 * Traditional Chinese a second, local step converts the result, because the service is asked for
 * plain Chinese in either script.
 */
#include "core/Engines/CaiyunTranslateEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/RESTTranslation.hpp"
#include "core/Models/ChineseScriptConverter.hpp"

namespace quillora {

CaiyunTranslateEngine::CaiyunTranslateEngine(std::string id, std::string baseURL,
                                             CredentialProvider keyProvider,
                                             NetworkService& session)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session) {}

// All three Chinese codes share one direction, so the caller must look at the original target
// again to tell the scripts apart. Matching is exact: "en-US" gives no direction.
std::optional<std::string> CaiyunTranslateEngine::transType(const std::string& target) {
    if (target == "zh-Hans" || target == "zh-Hant" || target == "zh") return "auto2zh";
    if (target == "en") return "auto2en";
    if (target == "ja") return "auto2ja";
    return std::nullopt;
}

TranslationResult CaiyunTranslateEngine::translate(const TranslationRequest& request,
                                                   std::stop_token stop) const {
    // The key is required first, so a missing key is reported even when the target is unsupported
    // too.
    std::string token = requireKey();
    auto direction = transType(request.targetLanguage);
    // The service's own status for a direction it does not offer.
    if (!direction) throw CloudEngineError::http(422);
    std::string url = baseURL() + "/v1/translator";
    EndpointURL::require(url);

    nlohmann::ordered_json body;
    // The text travels as an array of one element, and the reply's "target" is likewise read as an
    // array.
    body["source"] = nlohmann::ordered_json::array({request.text});
    body["trans_type"] = *direction;
    body["request_id"] = "quillora";
    // Goes with the "auto" directions: the request's source language is not used here.
    body["detect"] = true;
    HTTPRequest http = HTTPRequest::post(url, boundedjson::dump(body), "application/json");
    http.setHeader("x-authorization", "token " + token);
    http.timeout = std::chrono::seconds(60);

    TranslationResult result = RESTTranslation::complete(
        session(), http, stop,
        [](const nlohmann::json& reply) {
            std::vector<std::string> segments;
            if (const auto* target = RESTTranslation::optionalMember(reply, "target"))
                for (const auto& text : target->get_ref<const nlohmann::json::array_t&>())
                    segments.push_back(text.get<std::string>());
            return RESTTranslation::joinSegments(segments);
        },
        id(), displayName());

    // Only the text is replaced; the other fields of the result stay as the completion helper
    // filled them.
    if (request.targetLanguage == "zh-Hant") {
        // Without a converter (or its data) the Simplified text is still the translation the
        // user asked for, in the nearer script: better than failing the request.
        if (auto converter = ChineseScriptConverter::shared())
            if (auto traditional = converter->convert(
                    result.text, ChineseScriptConverter::Transform::simplifiedToTraditional))
                result.text = std::move(*traditional);
    }
    return result;
}

} // namespace quillora
