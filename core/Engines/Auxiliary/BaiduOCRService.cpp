/*
 * Sends a PNG to the recognition service and turns the reply into plain text or an OCRResult. Both
 * recognition calls go through fetch(), which checks the credential and the URL, asks for consent,
 * obtains a token from BaiduOAuth and posts the image. The body then goes to parseText() and, for
 * an OCRResult, also to parseResult(). Both read it through replyLines(), so they agree on errors
 * and on the order of the lines.
 */
#include "core/Engines/Auxiliary/BaiduOCRService.hpp"

#include "core/Base/Base64.hpp"
#include "core/Base/BoundedJSON.hpp"
#include "core/Base/PercentEncoding.hpp"
#include "core/Engines/Auxiliary/AuxServiceClient.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <vector>

namespace quillora {

namespace {

constexpr const char* recognitionPath = "/rest/2.0/ocr/v1/general_basic";

// The words of the reply in order, after the service's refusal check.
std::vector<std::string> replyLines(std::string_view body) {
    const nlohmann::json reply = boundedjson::parse(body);
    if (!reply.is_object())
        throw nlohmann::json::type_error::create(302, "the reply is not an object", &reply);
    // A refusal is reported in the body, so a reply that passed the status check is still tested
    // here, before any words are read. An error_code of 17 throws http(17); any other integer,
    // even 0, throws as well.
    if (auto code = reply.find("error_code"); code != reply.end() && !code->is_null())
        throw CloudEngineError::http(static_cast<long>(code->get<std::int64_t>()));
    std::vector<std::string> lines;
    // A missing or null words_result gives no lines. One that is not an array makes get_ref throw,
    // and an item without "words" makes at() throw, so a malformed reply is not taken for a
    // shorter text.
    if (auto words = reply.find("words_result"); words != reply.end() && !words->is_null())
        for (const auto& item : words->get_ref<const nlohmann::json::array_t&>())
            lines.push_back(item.at("words").get<std::string>());
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    // The separator goes before each line but the first, so the text has no trailing newline and
    // an empty line keeps its place: "a", "" and "b" give "a\n\nb".
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// A token is put into the query as received; one that could end the query item or the URL
// ("&", "#", a space) would change what is asked, so it counts as a URL that cannot be formed.
bool isQuerySafe(std::string_view token) {
    // Reading the bytes as unsigned char matters: isalnum is undefined for the negative values
    // that bytes above 0x7F may have as plain char.
    for (unsigned char c : token)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
    return !token.empty();
}

} // namespace

BaiduOCRService::BaiduOCRService(CredentialProvider keyProvider, NetworkService& session,
                                 std::string endpoint, BaiduOAuth& oauth)
    : keyProvider_(std::move(keyProvider)), session_(&session), endpoint_(std::move(endpoint)),
      oauth_(&oauth) {}

std::string BaiduOCRService::formBody(std::string_view imagePNG) {
    return "image=" + percentEncode(base64::encode(imagePNG));
}

std::string BaiduOCRService::fetch(const std::string& imagePNG, const ConsentCallback& consent,
                                   std::stop_token stop) const {
    const std::vector<std::string> fields = AuxServiceClient::credentialFields(keyProvider_);
    const std::string base = endpoint_ + recognitionPath;
    // Checked before the consent question, so a bad endpoint fails without asking the user. The
    // complete URL can be checked only once the token is known.
    EndpointURL::require(base);
    // Asked before the token request too, so that a refusal sends nothing at all.
    AuxServiceClient::requireConsent(consent, name, stop);

    const std::string token = oauth_->token(fields[0], fields[1], *session_, stop);
    if (!isQuerySafe(token)) throw CloudEngineError::badURL();
    const std::string url = base + "?access_token=" + token;
    EndpointURL::require(url);

    const HTTPRequest request =
        AuxServiceClient::post(url, formBody(imagePNG), "application/x-www-form-urlencoded");
    HTTPResponse response = session_->data(request, stop);
    ensureOK(response);
    // The explicit move is needed because a member of a local object is not moved by a return
    // statement on its own.
    return std::move(response.body);
}

std::string BaiduOCRService::recognize(const std::string& imagePNG, const ConsentCallback& consent,
                                       std::stop_token stop) const {
    return AuxServiceClient::recognizedText(fetch(imagePNG, consent, stop), &parseText);
}

OCRResult BaiduOCRService::recognizeResult(const std::string& imagePNG,
                                           const ConsentCallback& consent,
                                           std::stop_token stop) const {
    // The image is passed on only for the pixel size in its header, which the result records.
    return AuxServiceClient::recognizedResult(fetch(imagePNG, consent, stop), imagePNG, &parseText,
                                              &parseResult);
}

std::string BaiduOCRService::parseText(std::string_view body) {
    return joinLines(replyLines(body));
}

OCRResult BaiduOCRService::parseResult(std::string_view body, Size imageSize) {
    OCRResult result;
    result.imageSize = imageSize;
    result.engine = name;
    // The returned vector lives until the loop ends and belongs to nobody else, so its strings can
    // be moved out instead of copied.
    for (auto& text : replyLines(body)) {
        OCRLine line;
        line.text = std::move(text);
        result.lines.push_back(std::move(line));
    }
    return result;
}

} // namespace quillora
