#pragma once

#include "core/Base/Clock.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/Engines/RESTTranslation.hpp"
#include "core/Engines/SigningKit.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <optional>
#include <stop_token>
#include <string>

namespace quillora {

// Youdao's speech synthesis: a form POST signed like its text translation (v3, SHA-256), with
// MP3 audio as the answer. The credential is "application ID|application secret"; the secret
// only enters the signature and is never sent.
class YoudaoTTSService {
public:
    static constexpr const char* serviceID = "tts.youdao";
    static constexpr const char* name = "有道语音";
    // Scheme and host of the speech endpoint.
    static constexpr const char* defaultEndpoint = "https://openapi.youdao.com";

    // `session` and `clock` are borrowed and outlive the client; `salt` gives each request's
    // salt and `clock` its curtime. `endpoint` is scheme, host and optional port without a
    // trailing "/".
    YoudaoTTSService(CredentialProvider keyProvider, NetworkService& session,
                     std::string endpoint = defaultEndpoint,
                     SaltSource salt = &SigningKit::randomUUID, Clock& clock = Clock::system());

    // The MP3 bytes of the whole text spoken in `language` (a language code; absent means
    // Chinese). In order: missingKey (credential absent, empty or one field), badURL, consent
    // (refusal: consentDenied, nothing sent), the session's error, then the audio checks of
    // AuxServiceClient::acceptAudio. Blocking; `stop` cancels.
    std::string synthesize(const std::string& text, const std::optional<std::string>& language,
                           const ConsentCallback& consent, std::stop_token stop = {}) const;

    // The service's language for a language code: Chinese of either script (and no code) is
    // "zh-CHS", the English codes are "en", anything else passes unchanged (exact match).
    static std::string langType(const std::optional<std::string>& language);

private:
    CredentialProvider keyProvider_;
    NetworkService* session_;
    std::string endpoint_;
    SaltSource salt_;
    Clock* clock_;
};

} // namespace quillora
