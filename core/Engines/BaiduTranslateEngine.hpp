#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/RESTTranslation.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <string>

namespace quillora {

// Baidu's general text translation: a GET whose query is signed with MD5 over
// appid + q + salt + secret. The secret itself never leaves the machine.
class BaiduTranslateEngine final : public TranslationEngine {
public:
    // `session` is borrowed: the program's one network session outlives every engine.
    // `salt` gives the salt of each request (a new random UUID unless a test fixes it).
    BaiduTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                         NetworkService& session, SaltSource salt = &RESTTranslation::randomUUID);

    std::string id() const override { return id_; }
    std::string displayName() const override { return "百度翻译"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(displayName()); }

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as Baidu names it ("zh-Hant" is "cht", "ja" is "jp").
    static std::string lang(const std::string& code);
    // Lower-case hex MD5 of appID + query + salt + secret, the query whole and unencoded.
    static std::string sign(const std::string& appID, const std::string& query,
                            const std::string& salt, const std::string& secret);

private:
    std::string id_;
    std::string baseURL_;
    CredentialProvider keyProvider_;
    NetworkService* session_;
    SaltSource salt_;
};

} // namespace quillora
