/*
 * Translates text through a signed POST whose parameters all travel in the query string.
 * translate() splits the stored key into an id and a secret, fills a sorted parameter map, signs
 * it, and sends the same pairs with the signature added. The signature covers the encoded query,
 * so signing and sending must both use popEncode(); a difference in one byte would make the two
 * disagree. The reply is checked in stages: HTTP status, then the service's own code in the body,
 * then the translated text, with an exception at the first stage that fails.
 */
#include "core/Engines/AliyunTranslateEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/SigningKit.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <climits>
#include <cstdint>

namespace quillora {

namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The service's code: a number, or a text holding one ("+" or "-" then digits, 64-bit);
// anything else is -1.
long codeNumber(const nlohmann::json& code) {
    // Must come before the signed read below, because an unsigned value above LONG_MAX would not
    // survive the conversion to long.
    if (code.is_number_unsigned() && code.get<std::uint64_t>() > std::uint64_t(LONG_MAX)) return -1;
    if (code.is_number_integer()) return code.get<long>();
    if (!code.is_string()) return -1;
    std::string_view text = code.get_ref<const std::string&>();
    const bool negative = !text.empty() && text.front() == '-';
    // std::from_chars accepts a leading "-" but no "+", so the sign is taken off here and just the
    // minus is put back: "+200" gives 200, "-5" gives -5, "--5" gives -1.
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    // Read with the sign so that the most negative value still fits.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    long value = 0;
    // Digits alone do not guarantee a fit: a number too large for long sets `ec` and ends as -1.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : -1;
}

bool isSuccessCode(const nlohmann::json& code) {
    // The documented replies carry the number 200; a text "200" means the same.
    if (code.is_number_integer()) return code.get<long>() == 200;
    return code.is_string() && code.get_ref<const std::string&>() == "200";
}

} // namespace

// Only the address of `clock` is kept, so the clock must outlive the engine.
AliyunTranslateEngine::AliyunTranslateEngine(std::string id, std::string baseURL,
                                             CredentialProvider keyProvider,
                                             NetworkService& session, Clock& clock,
                                             NonceSource nonce)
    : CloudEngine(std::move(id), name, std::move(baseURL), std::move(keyProvider), session),
      clock_(&clock), nonce_(std::move(nonce)) {}

// Codes other than the two Chinese ones pass through unchanged, so "en" stays "en".
std::string AliyunTranslateEngine::lang(const std::string& code) {
    if (code == "zh-Hans") return "zh";
    if (code == "zh-Hant") return "zh-tw";
    return code;
}

std::string AliyunTranslateEngine::popEncode(const std::string& text) {
    // percentEncode already leaves only A-Z a-z 0-9 - _ . ~ unencoded; the replacements keep
    // the scheme's definition should that encoder ever treat these characters differently.
    std::string encoded = percentEncode(text);
    encoded = replaceAll(std::move(encoded), "+", "%20");
    encoded = replaceAll(std::move(encoded), "*", "%2A");
    return replaceAll(std::move(encoded), "%7E", "~");
}

std::string AliyunTranslateEngine::canonicalizedQuery(const Parameters& params) {
    std::string query;
    for (const auto& [name, value] : params) { // std::map: ascending byte order of the names
        // The signature cannot cover itself, so a map that already holds one yields the same query
        // as before it was added.
        if (name == "Signature") continue;
        if (!query.empty()) query += '&';
        query += popEncode(name) + "=" + popEncode(value);
    }
    return query;
}

// The key is the secret followed by "&", and the signed text is the method, the encoded path "/"
// and the query encoded a second time. A space in a value is "%20" in the query and so "%2520"
// here, and each "=" between name and value becomes "%3D".
std::string AliyunTranslateEngine::signature(const Parameters& params, const std::string& secret) {
    return SigningKit::hmacSHA1Base64(secret + "&",
                                      "POST&%2F&" + popEncode(canonicalizedQuery(params)));
}

TranslationResult AliyunTranslateEngine::translate(const TranslationRequest& request,
                                                   std::stop_token stop) const {
    // The first field is sent as the access key id and the second only signs; further fields are
    // ignored. Either one being empty counts as a missing key.
    const std::vector<std::string> fields = CloudCredential::split(requireKey());
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
        throw CloudEngineError::missingKey();

    // The nonce and the timestamp are taken anew on each call, so the signature has to be computed
    // per request and cannot be reused.
    Parameters params = {
        {"Action", "TranslateGeneral"},
        {"Version", "2018-10-12"},
        {"Format", "JSON"},
        {"AccessKeyId", fields[0]},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureVersion", "1.0"},
        {"SignatureNonce", nonce_()},
        {"Timestamp", SigningKit::utc(clock_->now(), SigningKit::UTCFormat::dateTime)},
        {"RegionId", "cn-hangzhou"},
        {"SourceLanguage", lang(request.sourceLanguage)},
        {"TargetLanguage", lang(request.targetLanguage)},
        {"SourceText", request.text},
        {"FormatType", "text"},
        {"Scene", "general"},
    };
    params["Signature"] = signature(params, fields[1]);

    // The slash supplies the path that signature() covers as "%2F". The check sees the bare
    // endpoint, before the signed query is attached.
    const std::string endpoint = baseURL() + "/";
    EndpointURL::require(endpoint);
    std::string query;
    for (const auto& [name, value] : params) {
        if (!query.empty()) query += '&';
        query += popEncode(name) + "=" + popEncode(value);
    }

    HTTPRequest http;
    http.method = "POST";
    http.url = endpoint + "?" + query;
    http.timeout = std::chrono::seconds(60);
    http.carriesCredentials = true; // the signature is in the query

    HTTPResponse response = session().data(http, stop);
    ensureOK(response);

    const auto reply = boundedjson::parse(response.body);
    if (!reply.is_object())
        throw nlohmann::json::type_error::create(302, "reply is not an object", &reply);
    // A reply can pass the HTTP check and still report a failure here. An absent or null code
    // counts as success; the text "10033" throws an error carrying 10033, and a code that is no
    // number carries -1.
    if (auto code = reply.find("Code");
        code != reply.end() && !code->is_null() && !isSuccessCode(*code))
        throw CloudEngineError::http(codeNumber(*code));
    std::string text;
    // Absent or null data leaves `text` empty and ends in the empty-response error below, whereas
    // a value of the wrong type throws a JSON type error.
    if (auto data = reply.find("Data"); data != reply.end() && !data->is_null()) {
        if (!data->is_object())
            throw nlohmann::json::type_error::create(302, "Data is not an object", &*data);
        if (auto translated = data->find("Translated");
            translated != data->end() && !translated->is_null())
            text = translated->get<std::string>();
    }
    if (text.empty()) throw CloudEngineError::emptyResponse();
    return finished(text);
}

} // namespace quillora
