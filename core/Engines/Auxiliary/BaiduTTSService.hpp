#pragma once

#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <stop_token>
#include <string>

namespace quillora {

// Baidu's speech synthesis (text2audio), always with its Chinese voice and MP3 audio,
// authorised by an access token of BaiduOAuth. The credential is "API key|secret key".
class BaiduTTSService {
public:
    static constexpr const char* serviceID = "tts.baidu";
    static constexpr const char* name = "百度语音";
    // Scheme and host of the speech endpoint (the token comes from BaiduOAuth's endpoint).
    static constexpr const char* defaultEndpoint = "https://tsn.baidu.com";
    // The client identifier the service asks for: the product, the same for every user.
    static constexpr const char* clientID = "quillora";

    // `session` and `oauth` are borrowed and outlive the client. `endpoint` is scheme, host and
    // optional port without a trailing "/".
    BaiduTTSService(CredentialProvider keyProvider, NetworkService& session,
                    std::string endpoint = defaultEndpoint,
                    BaiduOAuth& oauth = BaiduOAuth::shared());

    // The MP3 bytes of the whole text. In order: missingKey (credential absent, empty or one
    // field), badURL, consent (refusal: consentDenied, nothing sent, not even the token
    // request), the token's failures, the session's error, then the audio checks of
    // AuxServiceClient::acceptAudio. Blocking; `stop` cancels.
    std::string synthesize(const std::string& text, const ConsentCallback& consent,
                           std::stop_token stop = {}) const;

private:
    CredentialProvider keyProvider_;
    NetworkService* session_;
    std::string endpoint_;
    BaiduOAuth* oauth_;
};

} // namespace quillora
