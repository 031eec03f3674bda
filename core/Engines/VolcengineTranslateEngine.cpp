/*
 * Translates one text per call with a JSON POST signed by a chain of HMACs. translate() builds the
 * body and a single date string, then authorization() hashes the body, has canonicalRequest() lay
 * out the request as text, and signs the hash of that text. The query, content type, body hash and
 * date therefore appear both in the signed text and in the real request, and the two sides must
 * change together. The reply's list of translations is joined into one text.
 */
#include "core/Engines/VolcengineTranslateEngine.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Engines/SigningKit.hpp"

#include <nlohmann/json.hpp>

namespace quillora {

namespace {

// Both constants enter the credential scope and the key derivation in authorization(), so the two
// uses cannot drift apart.
constexpr std::string_view region = "cn-north-1";
constexpr std::string_view serviceName = "translate";

} // namespace

VolcengineTranslateEngine::VolcengineTranslateEngine(std::string id, CredentialProvider keyProvider,
                                                     NetworkService& session, std::string endpoint,
                                                     Clock& clock)
    : CloudEngine(std::move(id), name, std::move(endpoint), std::move(keyProvider), session),
      host_(EndpointURL::hostOf(baseURL())), clock_(&clock) {}

std::string VolcengineTranslateEngine::lang(const std::string& code) {
    if (code == "zh-Hans") return "zh";
    return code;
}

std::string VolcengineTranslateEngine::canonicalRequest(std::string_view host,
                                                        std::string_view bodyHashHex,
                                                        std::string_view xDate) {
    // The query and content type are literals here and again in translate(); an edit to only one
    // of them makes the signature cover a different request from the one sent.
    std::string out =
        "POST\n/\nAction=TranslateText&Version=2020-06-01\ncontent-type:application/json\nhost:";
    out += host;
    out += "\nx-content-sha256:";
    out += bodyHashHex;
    out += "\nx-date:";
    out += xDate;
    // The first line feed ends the x-date line and the second leaves the blank line that closes
    // the header block. The names that follow keep the order of the header lines above and must
    // equal the SignedHeaders list in authorization().
    out += "\n\ncontent-type;host;x-content-sha256;x-date\n";
    out += bodyHashHex;
    return out;
}

std::string VolcengineTranslateEngine::authorization(std::string_view host,
                                                     std::string_view accessKey,
                                                     std::string_view secretKey,
                                                     std::string_view body,
                                                     std::string_view xDate) {
    // The first eight characters are the day: "20240102T030405Z" gives "20240102", and the scope
    // becomes "20240102/cn-north-1/translate/request".
    const std::string shortDate(xDate.substr(0, 8));
    const std::string scope =
        shortDate + "/" + std::string(region) + "/" + std::string(serviceName) + "/request";
    const std::string canonical = canonicalRequest(host, SigningKit::sha256Hex(body), xDate);
    const std::string stringToSign = "HMAC-SHA256\n" + std::string(xDate) + "\n" + scope + "\n" +
                                     SigningKit::sha256Hex(canonical);

    // Each result is the key of the next step, in the same order as the parts of the scope: day,
    // region, service, "request". Only the final signature is taken in hex; the intermediate keys
    // are passed on just as hmacSHA256 returns them.
    const std::string kDate = SigningKit::hmacSHA256(secretKey, shortDate);
    const std::string kRegion = SigningKit::hmacSHA256(kDate, region);
    const std::string kService = SigningKit::hmacSHA256(kRegion, serviceName);
    const std::string kSigning = SigningKit::hmacSHA256(kService, "request");
    const std::string signature = SigningKit::hmacSHA256Hex(kSigning, stringToSign);

    return "HMAC-SHA256 Credential=" + std::string(accessKey) + "/" + scope +
           ", SignedHeaders=content-type;host;x-content-sha256;x-date, Signature=" + signature;
}

TranslationResult VolcengineTranslateEngine::translate(const TranslationRequest& request,
                                                       std::stop_token stop) const {
    const std::vector<std::string> fields = CloudCredential::split(requireKey());
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
        throw CloudEngineError::missingKey();

    const std::string url = baseURL() + "/?Action=TranslateText&Version=2020-06-01";
    EndpointURL::require(url);

    nlohmann::ordered_json object;
    object["TargetLanguage"] = lang(request.targetLanguage);
    object["TextList"] = nlohmann::ordered_json::array({request.text});
    // For "auto" the member is left out altogether, so the request names no source language.
    if (request.sourceLanguage != "auto") object["SourceLanguage"] = lang(request.sourceLanguage);
    const std::string body = boundedjson::dump(object);
    // Read once, because the same string is signed and sent as X-Date.
    const std::string xDate =
        SigningKit::utc(clock_->now(), SigningKit::UTCFormat::compactDateTime);

    HTTPRequest http = HTTPRequest::post(url, body, "application/json");
    http.setHeader("X-Content-Sha256", SigningKit::sha256Hex(body));
    http.setHeader("X-Date", xDate);
    http.setHeader("Authorization", authorization(host_, fields[0], fields[1], body, xDate));
    http.timeout = std::chrono::seconds(60);
    http.carriesCredentials = true;

    HTTPResponse response = session().data(http, stop);
    ensureOK(response);

    const auto reply = boundedjson::parse(response.body);
    // find() on a non-object returns end(), so without this check a reply such as [] would be
    // reported as an empty answer instead of a malformed one.
    if (!reply.is_object())
        throw nlohmann::json::type_error::create(302, "reply is not an object", &reply);
    std::string joined;
    if (auto list = reply.find("TranslationList"); list != reply.end() && !list->is_null()) {
        bool first = true;
        // get_ref throws when the list is not an array, and at() below throws when an item has no
        // "Translation".
        for (const auto& item : list->get_ref<const nlohmann::json::array_t&>()) {
            // A flag, not a test for empty joined, decides on the separator, so an empty first
            // item keeps its line: "" and "B" give "\nB".
            if (!first) joined += '\n';
            joined += item.at("Translation").get<std::string>();
            first = false;
        }
    }
    if (joined.empty()) throw CloudEngineError::emptyResponse();
    return finished(joined);
}

} // namespace quillora
