/*
 * Turns text into MP3 bytes with a single form POST. synthesize() checks the credential and the
 * URL, asks for consent, gets a token from BaiduOAuth and sends the text. The local checks come
 * before the question, and the question before the first request.
 */
#include "core/Engines/Auxiliary/BaiduTTSService.hpp"

#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/Auxiliary/AuxServiceClient.hpp"
#include "core/Engines/EndpointURL.hpp"

#include <vector>

namespace quillora {

BaiduTTSService::BaiduTTSService(CredentialProvider keyProvider, NetworkService& session,
                                 std::string endpoint, BaiduOAuth& oauth)
    : keyProvider_(std::move(keyProvider)), session_(&session), endpoint_(std::move(endpoint)),
      oauth_(&oauth) {}

std::string BaiduTTSService::synthesize(const std::string& text, const ConsentCallback& consent,
                                        std::stop_token stop) const {
    const std::vector<std::string> fields = AuxServiceClient::credentialFields(keyProvider_);
    const std::string url = endpoint_ + "/text2audio";
    EndpointURL::require(url);
    // Asked before the token request too, so that a refusal sends nothing at all.
    AuxServiceClient::requireConsent(consent, name, stop);

    const std::string token = oauth_->token(fields[0], fields[1], *session_, stop);
    // The token travels in the form body and not in the query, so the URL checked above is the one
    // that is sent.
    std::string body = formURLEncode({
        {"tex", text},
        {"tok", token},
        {"cuid", clientID},
        {"ctp", "1"},
        {"lan", "zh"},
        {"aue", "3"},
    });
    const HTTPRequest request =
        AuxServiceClient::post(url, std::move(body), "application/x-www-form-urlencoded");
    // The status needs no separate check here, because acceptAudio() begins with it.
    return AuxServiceClient::acceptAudio(session_->data(request, stop));
}

} // namespace quillora
