#pragma once

#include "core/Base/Clock.hpp"
#include "core/Engines/CloudEngine.hpp"

#include <string>
#include <string_view>

namespace quillora {

// Volcengine machine translation (action "TranslateText", version "2020-06-01"), signed with
// HMAC-SHA256 over the scope region "cn-north-1", service "translate". The credential is
// "Access Key|Secret Key".
class VolcengineTranslateEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "火山翻译";
    static constexpr const char* defaultEndpoint = "https://translate.volcengineapi.com";

    // `session` and `clock` are borrowed and outlive the engine. `endpoint` is scheme and
    // host[:port] without a path; the service's own host unless a test points it elsewhere.
    VolcengineTranslateEngine(std::string id, CredentialProvider keyProvider,
                              NetworkService& session, std::string endpoint = defaultEndpoint,
                              Clock& clock = Clock::system());

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as the service names it ("zh-Hans" is "zh"); others pass
    // unchanged, "zh-Hant" included.
    static std::string lang(const std::string& code);
    // The ten canonical-request lines joined with "\n" (no final line feed). `host` is the
    // value of the request's Host header.
    static std::string canonicalRequest(std::string_view host, std::string_view bodyHashHex,
                                        std::string_view xDate);
    // The value of the Authorization header.
    static std::string authorization(std::string_view host, std::string_view accessKey,
                                     std::string_view secretKey, std::string_view body,
                                     std::string_view xDate);

private:
    std::string host_;
    Clock* clock_;
};

} // namespace quillora
