#include "core/Engines/DeepLEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace quillora {

DeepLEngine::DeepLEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                         NetworkService& session)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session) {}

std::string DeepLEngine::deeplLang(const std::string& code) {
    if (code == "zh-Hans" || code == "zh" || code == "zh-Hant") return "ZH";
    // The named codes of the service are their own upper-case forms, as is every other code.
    std::string upper = code;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::string DeepLEngine::deeplTargetLang(const std::string& code) {
    if (code == "zh-Hant") return "ZH-HANT";
    return deeplLang(code);
}

TranslationResult DeepLEngine::translate(const TranslationRequest& request,
                                         std::stop_token stop) const {
    // Used untrimmed: the key is sent exactly as the user saved it.
    std::string key = requireKey();
    std::string url = baseURL() + "/v2/translate";
    EndpointURL::require(url);

    std::vector<std::pair<std::string, std::string>> fields = {
        {"text", request.text},
        {"target_lang", deeplTargetLang(request.targetLanguage)},
    };
    // Without a source language the service detects it.
    if (request.sourceLanguage != "auto")
        fields.emplace_back("source_lang", deeplLang(request.sourceLanguage));

    HTTPRequest http =
        HTTPRequest::post(url, formURLEncode(fields), "application/x-www-form-urlencoded");
    http.headers.clear();
    http.headers.emplace_back("Authorization", "DeepL-Auth-Key " + key);
    http.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    http.timeout = std::chrono::seconds(60);

    HTTPResponse response = session().data(http, stop);
    ensureOK(response);
    // A body that is not a translation reply is a decoding error, passed on unchanged.
    auto json = boundedjson::parse(response.body);
    const auto& translations = json.at("translations").get_ref<const nlohmann::json::array_t&>();
    if (translations.empty()) throw CloudEngineError::emptyResponse();
    // Returned as the service sent it: its spacing is part of the translation.
    return finished(translations.front().at("text").get<std::string>());
}

} // namespace quillora
