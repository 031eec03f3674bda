#pragma once

#include "core/Base/Clock.hpp"
#include "core/Engines/CloudEngine.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillora {

// Tencent Cloud machine translation (action "TextTranslate", version "2018-03-21"), every
// request signed with TC3-HMAC-SHA256. The credential is "SecretId|SecretKey|region", the
// region optional (empty means ap-guangzhou).
class TencentTranslateEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "腾讯翻译";
    static constexpr const char* defaultEndpoint = "https://tmt.tencentcloudapi.com";
    static constexpr const char* service = "tmt";

    // `session` and `clock` are borrowed and outlive the engine. `endpoint` is scheme and
    // host[:port] without a path; the service's own host unless a test points it elsewhere.
    TencentTranslateEngine(std::string id, CredentialProvider keyProvider, NetworkService& session,
                           std::string endpoint = defaultEndpoint, Clock& clock = Clock::system());

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as the service names it ("zh-Hans" is "zh", "zh-Hant" is
    // "zh-TW"); other codes pass unchanged.
    static std::string lang(const std::string& code);
    // The Authorization header for `body`, signed for this engine's host and service "tmt".
    std::string authorization(std::string_view secretID, std::string_view secretKey,
                              std::string_view body, std::int64_t timestamp) const;

private:
    std::string host_;
    Clock* clock_;
};

} // namespace quillora
