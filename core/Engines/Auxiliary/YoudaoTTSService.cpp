/*
 * Turns text into MP3 bytes with one signed form POST. The credential, the URL and the user's
 * consent are checked in that order before the form is built, so a failure in any of them sends
 * nothing. An instance holds configuration and borrowed collaborators, and each call asks for its
 * own salt and time.
 */
#include "core/Engines/Auxiliary/YoudaoTTSService.hpp"

#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/Auxiliary/AuxServiceClient.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/YoudaoTranslateEngine.hpp"

#include <chrono>
#include <vector>

namespace quillora {

YoudaoTTSService::YoudaoTTSService(CredentialProvider keyProvider, NetworkService& session,
                                   std::string endpoint, SaltSource salt, Clock& clock)
    : keyProvider_(std::move(keyProvider)), session_(&session), endpoint_(std::move(endpoint)),
      salt_(std::move(salt)), clock_(&clock) {}

std::string YoudaoTTSService::langType(const std::optional<std::string>& language) {
    // The service has one Chinese voice; Traditional text is read with it too.
    if (!language || *language == "zh-Hans" || *language == "zh" || *language == "zh-Hant")
        return "zh-CHS";
    if (*language == "en" || *language == "en-US" || *language == "en-GB") return "en";
    return *language;
}

std::string YoudaoTTSService::synthesize(const std::string& text,
                                         const std::optional<std::string>& language,
                                         const ConsentCallback& consent,
                                         std::stop_token stop) const {
    // A credential with fewer than two fields fails here, which keeps both indexes below in range.
    // The references stay valid because the vector lives to the end of the call.
    const std::vector<std::string> fields = AuxServiceClient::credentialFields(keyProvider_);
    const std::string& appKey = fields[0];
    const std::string& secret = fields[1];
    const std::string url = endpoint_ + "/ttsapi";
    EndpointURL::require(url);
    AuxServiceClient::requireConsent(consent, name, stop);

    // Salt and time are read once and kept, because the same values must enter both the signature
    // and the form. The signature takes the raw text; form encoding happens afterwards.
    const std::string salt = salt_();
    const std::string curtime = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count());
    std::string body = formURLEncode({
        {"q", text},
        {"langType", langType(language)},
        {"appKey", appKey},
        {"salt", salt},
        {"sign", YoudaoTranslateEngine::sign(appKey, text, salt, curtime, secret)},
        {"signType", "v3"},
        {"curtime", curtime},
        {"format", "mp3"},
    });
    const HTTPRequest request =
        AuxServiceClient::post(url, std::move(body), "application/x-www-form-urlencoded");
    return AuxServiceClient::acceptAudio(session_->data(request, stop));
}

} // namespace quillora
