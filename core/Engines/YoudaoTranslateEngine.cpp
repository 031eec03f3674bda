/*
 * Translates one text per call with a form POST whose signature is itself a form field.
 * translate() draws a salt and a time, sign() hashes them with the key, the secret and a shortened
 * copy of the text, and RESTTranslation::complete() sends the form and applies the reply reader
 * given as a lambda. The salt and time are sent beside the signature, so each is fetched once and
 * reused.
 */
#include "core/Engines/YoudaoTranslateEngine.hpp"

#include "core/Base/PercentEncoding.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/SigningKit.hpp"

namespace quillora {

YoudaoTranslateEngine::YoudaoTranslateEngine(std::string id, std::string baseURL,
                                             CredentialProvider keyProvider,
                                             NetworkService& session, SaltSource salt, Clock& clock)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session),
      salt_(std::move(salt)), clock_(&clock) {}

std::string YoudaoTranslateEngine::lang(const std::string& code) {
    if (code == "zh-Hans" || code == "zh") return "zh-CHS";
    if (code == "zh-Hant") return "zh-CHT";
    return code;
}

std::string YoudaoTranslateEngine::truncatedInput(const std::string& text) {
    // Counted in grapheme clusters, so an emoji or a Chinese character is one, not 4 or 3 bytes.
    std::vector<std::string> characters = unicode::graphemes(text);
    // With exactly 20 characters the text is returned whole. With 21, the result is characters 0
    // to 9, then "21", then characters 11 to 20, so only the one at index 10 is dropped.
    if (characters.size() <= 20) return text;
    std::string out;
    for (std::size_t i = 0; i < 10; ++i)
        out += characters[i];
    out += std::to_string(characters.size());
    // The subtraction cannot wrap below zero, since more than 20 characters are present here.
    for (std::size_t i = characters.size() - 10; i < characters.size(); ++i)
        out += characters[i];
    return out;
}

std::string YoudaoTranslateEngine::sign(const std::string& appKey, const std::string& query,
                                        const std::string& salt, const std::string& curtime,
                                        const std::string& secret) {
    // The parts are joined without separators, so their order alone defines the hashed text.
    return SigningKit::sha256Hex(appKey + truncatedInput(query) + salt + curtime + secret);
}

TranslationResult YoudaoTranslateEngine::translate(const TranslationRequest& request,
                                                   std::stop_token stop) const {
    auto [appKey, secret] = RESTTranslation::requireTwoFields(keyProvider());
    std::string url = baseURL() + "/api";
    EndpointURL::require(url);

    std::string salt = salt_();
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
    std::string curtime = std::to_string(seconds);
    // sign() receives the text as the user gave it, before form encoding; hashing the encoded form
    // would give another signature for any text that encoding changes.
    std::string body = formURLEncode({
        {"q", request.text},
        {"from", lang(request.sourceLanguage)},
        {"to", lang(request.targetLanguage)},
        {"appKey", appKey},
        {"salt", salt},
        {"sign", sign(appKey, request.text, salt, curtime, secret)},
        {"signType", "v3"},
        {"curtime", curtime},
    });
    HTTPRequest http = HTTPRequest::post(url, std::move(body), "application/x-www-form-urlencoded");
    http.timeout = std::chrono::seconds(60);
    http.carriesCredentials = true; // the signature is in the form
    return RESTTranslation::complete(
        session(), http, stop,
        [](const nlohmann::json& reply) {
            // The code is read as a string: a missing member or a numeric 0 throws here rather
            // than counting as success.
            const auto& code = reply.at("errorCode").get_ref<const std::string&>();
            if (code != "0") throw CloudEngineError::http(RESTTranslation::serviceCode(code));
            std::vector<std::string> segments;
            // When there is no translation member to read, segments stays empty and joinSegments
            // receives an empty list. A member that is not an array throws.
            if (const auto* translation = RESTTranslation::optionalMember(reply, "translation"))
                for (const auto& text : translation->get_ref<const nlohmann::json::array_t&>())
                    segments.push_back(text.get<std::string>());
            return RESTTranslation::joinSegments(segments);
        },
        id(), displayName());
}

} // namespace quillora
