/*
 * Posts one text to the translate endpoint and joins the translations found in the reply. The
 * stored credential can hold a key and a region in one string, so translate splits it first, then
 * builds the query, checks the finished URL and fills the headers. RESTTranslation::complete runs
 * the exchange and calls the lambda to read the reply.
 */
#include "core/Engines/MicrosoftTranslateEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/RESTTranslation.hpp"

namespace quillora {

MicrosoftTranslateEngine::MicrosoftTranslateEngine(std::string id, std::string baseURL,
                                                   CredentialProvider keyProvider,
                                                   NetworkService& session)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session) {}

std::string MicrosoftTranslateEngine::lang(const std::string& code) {
    if (code == "zh" || code == "zh-Hans") return "zh-Hans";
    // Only the bare "zh" is rewritten; other codes, "zh-Hant" among them, are sent as they are.
    return code;
}

std::pair<std::string, std::string>
MicrosoftTranslateEngine::splitKey(const std::string& credential) {
    // For "abc|eastasia" the bar is at 3, giving "abc" and "eastasia". Only the first bar splits,
    // so "abc|x|y" has the region "x|y".
    std::size_t bar = credential.find('|');
    if (bar == std::string::npos) return {credential, {}};
    return {credential.substr(0, bar), credential.substr(bar + 1)};
}

TranslationResult MicrosoftTranslateEngine::translate(const TranslationRequest& request,
                                                      std::stop_token stop) const {
    auto [key, region] = splitKey(requireKey());
    // Sending the region as the key (or an empty key) only earns a 401 from the service.
    if (key.empty()) throw CloudEngineError::missingKey();

    std::string query =
        "?api-version=3.0&to=" + percentEncode(lang(request.targetLanguage)) + "&textType=plain";
    // Language values are percent-encoded because they go into the query, where a stray "&" or "="
    // would start another parameter.
    if (request.sourceLanguage != "auto")
        query += "&from=" + percentEncode(lang(request.sourceLanguage));
    std::string url = baseURL() + "/translate" + query;
    EndpointURL::require(url);

    // The nested braces make an array holding one object, [{"Text": "..."}], since the service
    // takes a list of texts.
    nlohmann::json body = nlohmann::json::array({{{"Text", request.text}}});
    HTTPRequest http = HTTPRequest::post(url, boundedjson::dump(body), "application/json");
    http.setHeader("Ocp-Apim-Subscription-Key", key);
    // Without a region the header is left out altogether, not sent empty.
    if (!region.empty()) http.setHeader("Ocp-Apim-Subscription-Region", region);
    http.timeout = std::chrono::seconds(60);
    return RESTTranslation::complete(
        session(), http, stop,
        [](const nlohmann::json& reply) {
            std::vector<std::string> segments;
            // The reply has one item for each text sent, and each item one translation for each
            // target, hence two loops; a missing member or wrong type throws.
            for (const auto& item : reply.get_ref<const nlohmann::json::array_t&>())
                for (const auto& translation :
                     item.at("translations").get_ref<const nlohmann::json::array_t&>())
                    segments.push_back(translation.at("text").get<std::string>());
            return RESTTranslation::joinSegments(segments);
        },
        id(), displayName());
}

} // namespace quillora
