/*
 * Signs a JSON POST with TC3-HMAC-SHA256 and unwraps the reply's envelope. The body's hash goes
 * into the canonical request, whose own hash goes into the string to sign; a key derived from the
 * secret, date and service then signs that. Nothing is kept between calls.
 */
#include "core/Engines/TencentTC3Signer.hpp"

#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SigningKit.hpp"

#include <chrono>

namespace quillora {

std::string TencentTC3Signer::canonicalRequest(std::string_view host,
                                               std::string_view bodyHashHex) {
    // The request sent must carry this exact content type and host, or the signature won't match.
    // The empty line after the path is the empty query string.
    std::string out = "POST\n/\n\ncontent-type:application/json; charset=utf-8\nhost:";
    out += host;
    out += "\n\ncontent-type;host\n";
    out += bodyHashHex;
    return out;
}

std::string TencentTC3Signer::authorization(std::string_view host, std::string_view service,
                                            std::string_view secretID, std::string_view secretKey,
                                            std::string_view body, std::int64_t timestamp) {
    // UTC, from the same timestamp that is signed, so scope and key agree on the day.
    const std::string date =
        SigningKit::utc(std::chrono::system_clock::time_point(std::chrono::seconds(timestamp)),
                        SigningKit::UTCFormat::date);
    const std::string canonical = canonicalRequest(host, SigningKit::sha256Hex(body));
    const std::string scope = date + "/" + std::string(service) + "/tc3_request";
    const std::string stringToSign = "TC3-HMAC-SHA256\n" + std::to_string(timestamp) + "\n" +
                                     scope + "\n" + SigningKit::sha256Hex(canonical);

    const std::string secretDate = SigningKit::hmacSHA256("TC3" + std::string(secretKey), date);
    const std::string secretService = SigningKit::hmacSHA256(secretDate, service);
    const std::string secretSigning = SigningKit::hmacSHA256(secretService, "tc3_request");
    const std::string signature = SigningKit::hmacSHA256Hex(secretSigning, stringToSign);

    return "TC3-HMAC-SHA256 Credential=" + std::string(secretID) + "/" + scope +
           ", SignedHeaders=content-type;host, Signature=" + signature;
}

// The result refers into `reply`, which must outlive it.
const nlohmann::json& TencentCloudReply::response(const nlohmann::json& reply) {
    const auto& inner = reply.at("Response");
    if (!inner.is_object())
        throw nlohmann::json::type_error::create(302, "Response is not an object", &inner);
    // A null Error counts as success. An Error without a string Message throws a JSON exception
    // instead of the 400.
    if (auto error = inner.find("Error"); error != inner.end() && !error->is_null()) {
        (void)error->at("Message").get<std::string>();
        throw CloudEngineError::http(400);
    }
    return inner;
}

} // namespace quillora
