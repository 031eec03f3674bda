#pragma once

#include "core/Base/Clock.hpp"
#include "core/Engines/CloudEngine.hpp"
#include "core/Engines/RESTTranslation.hpp"
#include "core/Engines/SigningKit.hpp"

#include <string>

namespace quillora {

// Youdao's text translation: a form POST signed with the service's v3 signature, SHA-256 over
// appKey + truncatedInput(q) + salt + curtime + secret. The secret never leaves the machine.
class YoudaoTranslateEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "有道翻译";

    // `session` and `clock` are borrowed and outlive the engine. `salt` gives the salt of each
    // request and `clock` its curtime, so tests can fix both.
    YoudaoTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                          NetworkService& session, SaltSource salt = &SigningKit::randomUUID,
                          Clock& clock = Clock::system());

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as Youdao names it ("zh-Hans" is "zh-CHS").
    static std::string lang(const std::string& code);
    // The text that enters the signature: up to 20 user-perceived characters unchanged, else
    // the first 10, the character count in decimal and the last 10.
    static std::string truncatedInput(const std::string& text);
    // Lower-case hex SHA-256 of appKey + truncatedInput(query) + salt + curtime + secret.
    static std::string sign(const std::string& appKey, const std::string& query,
                            const std::string& salt, const std::string& curtime,
                            const std::string& secret);

private:
    SaltSource salt_;
    Clock* clock_;
};

} // namespace quillora
