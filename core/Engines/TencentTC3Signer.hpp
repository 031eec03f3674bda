#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace quillora {

// Tencent Cloud's "TC3-HMAC-SHA256" signature of a JSON POST to the root path of a service
// endpoint. The canonical request fixes what the caller must send: the Content-Type
// "application/json; charset=utf-8", the request to `host` at "/" with no query, the hashed
// body byte for byte, and the same timestamp in its own header. Pure functions, safe from any
// thread. The SecretKey serves only as key material and never appears in any output.
struct TencentTC3Signer {
    // The eight canonical-request lines joined with "\n" (no final line feed). `host` is the
    // value the request's Host header carries (with ":port" when the port is not the default).
    static std::string canonicalRequest(std::string_view host, std::string_view bodyHashHex);
    // The value of the Authorization header.
    static std::string authorization(std::string_view host, std::string_view service,
                                     std::string_view secretID, std::string_view secretKey,
                                     std::string_view body, std::int64_t timestamp);
};

// The reply envelope of a Tencent Cloud API 3.0 action, the same for every service.
struct TencentCloudReply {
    // The reply's "Response" object once its error check passed. An "Error" fails with
    // http(400) (its "Message" must decode, but is never shown: the status is the whole
    // report); a missing or non-object "Response", or an Error without a Message, is a
    // decoding error.
    static const nlohmann::json& response(const nlohmann::json& reply);
};

} // namespace quillora
