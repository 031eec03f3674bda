#pragma once

#include "core/Engines/CloudEngine.hpp"
#include "core/Engines/RESTTranslation.hpp"
#include "core/Engines/SigningKit.hpp"

#include <string>

namespace quillora {

// Baidu's general text translation: a GET whose query is signed with MD5 over
// appid + q + salt + secret. The secret itself never leaves the machine.
class BaiduTranslateEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "百度翻译";

    // `salt` gives the salt of each request (a new random UUID unless a test fixes it).
    BaiduTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                         NetworkService& session, SaltSource salt = &SigningKit::randomUUID);

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as Baidu names it ("zh-Hant" is "cht", "ja" is "jp").
    static std::string lang(const std::string& code);
    // Lower-case hex MD5 of appID + query + salt + secret, the query whole and unencoded.
    static std::string sign(const std::string& appID, const std::string& query,
                            const std::string& salt, const std::string& secret);

private:
    SaltSource salt_;
};

} // namespace quillora
