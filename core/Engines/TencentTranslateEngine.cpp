/*
 * Translates one text per call with a signed JSON POST. translate() splits the credential,
 * serialises the body, reads the clock once and passes both to authorization(), which adds the
 * stored host and the fixed service name before handing over to TencentTC3Signer. The body and
 * timestamp that were signed must be the ones sent, so both are held in locals and reused for the
 * request.
 */
#include "core/Engines/TencentTranslateEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/TencentTC3Signer.hpp"

#include <nlohmann/json.hpp>

namespace quillora {

// host_ is read from baseURL(), which works because the base class is constructed before the
// members.
TencentTranslateEngine::TencentTranslateEngine(std::string id, CredentialProvider keyProvider,
                                               NetworkService& session, std::string endpoint,
                                               Clock& clock)
    : CloudEngine(std::move(id), name, std::move(endpoint), std::move(keyProvider), session),
      host_(EndpointURL::hostOf(baseURL())), clock_(&clock) {}

std::string TencentTranslateEngine::lang(const std::string& code) {
    if (code == "zh-Hans" || code == "zh") return "zh";
    if (code == "zh-Hant") return "zh-TW";
    return code;
}

std::string TencentTranslateEngine::authorization(std::string_view secretID,
                                                  std::string_view secretKey, std::string_view body,
                                                  std::int64_t timestamp) const {
    return TencentTC3Signer::authorization(host_, service, secretID, secretKey, body, timestamp);
}

TranslationResult TencentTranslateEngine::translate(const TranslationRequest& request,
                                                    std::stop_token stop) const {
    const std::vector<std::string> fields = CloudCredential::split(requireKey());
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
        throw CloudEngineError::missingKey();
    // The region is not passed to the signer, so it travels only as a header and changing it
    // leaves the signature as it was.
    const std::string region =
        fields.size() >= 3 && !fields[2].empty() ? fields[2] : "ap-guangzhou";

    const std::string url = baseURL() + "/";
    EndpointURL::require(url);

    const std::string body =
        boundedjson::dump(nlohmann::ordered_json{{"SourceText", request.text},
                                                 {"Source", lang(request.sourceLanguage)},
                                                 {"Target", lang(request.targetLanguage)},
                                                 {"ProjectId", 0}});
    // Whole seconds since the epoch, with the fraction cut off: 1700000000.9 s becomes 1700000000.
    // The signature and X-TC-Timestamp share this value; a second clock read could fall in the
    // next second and break the match.
    const std::int64_t timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();

    HTTPRequest http = HTTPRequest::post(url, body, "application/json; charset=utf-8");
    http.setHeader("Authorization", authorization(fields[0], fields[1], body, timestamp));
    http.setHeader("X-TC-Action", "TextTranslate");
    http.setHeader("X-TC-Version", "2018-03-21");
    http.setHeader("X-TC-Timestamp", std::to_string(timestamp));
    http.setHeader("X-TC-Region", region);
    http.timeout = std::chrono::seconds(60);
    http.carriesCredentials = true;

    HTTPResponse response = session().data(http, stop);
    ensureOK(response);

    // A body without a "Response" object, or an Error without a Message, is a decoding error.
    const auto reply = boundedjson::parse(response.body);
    // inner refers into reply, so reply has to stay a named variable for as long as inner is read.
    const auto& inner = TencentCloudReply::response(reply);
    std::string text;
    // A missing or null TargetText leaves text empty and ends as emptyResponse below, while a
    // value of another type makes get throw.
    if (auto target = inner.find("TargetText"); target != inner.end() && !target->is_null())
        text = target->get<std::string>();
    if (text.empty()) throw CloudEngineError::emptyResponse();
    return finished(text);
}

} // namespace quillora
