#pragma once

#include "core/Base/Clock.hpp"
#include "core/Engines/CloudEngine.hpp"
#include "core/Engines/SigningKit.hpp"

#include <functional>
#include <map>
#include <string>

namespace quillora {

// Alibaba Cloud machine translation through its RPC interface (action "TranslateGeneral",
// version "2018-10-12"): every parameter in the query of a body-less POST, signed with
// HMAC-SHA1 (signature version 1.0). The credential is "AccessKey ID|AccessKey Secret".
class AliyunTranslateEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "阿里翻译";

    using Parameters = std::map<std::string, std::string>;
    // The SignatureNonce of each request.
    using NonceSource = std::function<std::string()>;

    // `session` and `clock` are borrowed and outlive the engine. `baseURL` is scheme and host,
    // optionally a path; "/" is appended to it.
    AliyunTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                          NetworkService& session, Clock& clock = Clock::system(),
                          NonceSource nonce = &SigningKit::randomUUID);

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as the service names it ("zh-Hans" is "zh", "zh-Hant" is
    // "zh-tw"); other codes pass unchanged.
    static std::string lang(const std::string& code);
    // The signature scheme's percent-encoding: RFC 3986, upper-case hex, space as "%20".
    static std::string popEncode(const std::string& text);
    // Every parameter but "Signature", sorted by name, as popEncode(name)=popEncode(value)
    // joined with "&".
    static std::string canonicalizedQuery(const Parameters& params);
    // Base64 HMAC-SHA1 under secret + "&" of "POST&%2F&" + popEncode(canonicalizedQuery).
    static std::string signature(const Parameters& params, const std::string& secret);

private:
    Clock* clock_;
    NonceSource nonce_;
};

} // namespace quillora
