/*
 * Translates text with a single signed GET. The request's language codes are mapped to the
 * service's own, the signature is computed over the raw text, and the whole query is then
 * form-encoded into the URL. The shared completion helper sends it and hands the JSON reply to a
 * lambda, which turns a service error code into an exception or collects the translated segments.
 */
#include "core/Engines/BaiduTranslateEngine.hpp"

#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/SigningKit.hpp"

namespace quillora {

BaiduTranslateEngine::BaiduTranslateEngine(std::string id, std::string baseURL,
                                           CredentialProvider keyProvider, NetworkService& session,
                                           SaltSource salt)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session),
      salt_(std::move(salt)) {}

// Matching is exact and case-sensitive, and an unlisted code passes through: "ko" becomes "kor",
// while "en" stays "en".
std::string BaiduTranslateEngine::lang(const std::string& code) {
    if (code == "zh-Hans" || code == "zh") return "zh";
    if (code == "zh-Hant") return "cht";
    if (code == "ja") return "jp";
    if (code == "ko") return "kor";
    if (code == "fr") return "fra";
    if (code == "es") return "spa";
    return code;
}

std::string BaiduTranslateEngine::sign(const std::string& appID, const std::string& query,
                                       const std::string& salt, const std::string& secret) {
    // The order of the parts is fixed by the service. With appID "A", query "hi", salt "7" and
    // secret "S", the hashed text is "Ahi7S".
    return SigningKit::md5Hex(appID + query + salt + secret);
}

TranslationResult BaiduTranslateEngine::translate(const TranslationRequest& request,
                                                  std::stop_token stop) const {
    auto [appID, secret] = RESTTranslation::requireTwoFields(keyProvider());
    // Drawn once, since the salt sent in the query must be the one inside the signature.
    std::string salt = salt_();
    std::string query = formURLEncode({
        {"q", request.text},
        {"from", lang(request.sourceLanguage)},
        {"to", lang(request.targetLanguage)},
        {"appid", appID},
        {"salt", salt},
        {"sign", sign(appID, request.text, salt, secret)},
    });
    std::string url = baseURL() + "/api/trans/vip/translate?" + query;
    EndpointURL::require(url);

    HTTPRequest http = HTTPRequest::get(url);
    http.carriesCredentials = true; // the signature is in the query
    return RESTTranslation::complete(
        session(), http, stop,
        [](const nlohmann::json& reply) {
            // An error can arrive in the body of a reply, so the code is examined before any
            // segment is read. It is read as a JSON string; a number there makes get_ref throw.
            if (const auto* code = RESTTranslation::optionalMember(reply, "error_code")) {
                const auto& text = code->get_ref<const std::string&>();
                // 52000 is the service's documented success code, sent by some of its servers.
                if (text != "0" && text != "52000")
                    throw CloudEngineError::http(RESTTranslation::serviceCode(text));
            }
            std::vector<std::string> segments;
            if (const auto* results = RESTTranslation::optionalMember(reply, "trans_result"))
                for (const auto& item : results->get_ref<const nlohmann::json::array_t&>())
                    segments.push_back(item.at("dst").get<std::string>());
            return RESTTranslation::joinSegments(segments);
        },
        id(), displayName());
}

} // namespace quillora
