#pragma once

#include "core/Base/Clock.hpp"
#include "core/Base/Geometry.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/OCR/OCRResult.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// Tencent Cloud's general text recognition (GeneralBasicOCR): the PNG as Base64 in a JSON
// body, signed with TC3-HMAC-SHA256. The credential is "SecretId|SecretKey" with an optional
// third field naming the region.
class TencentOCRService {
public:
    static constexpr const char* serviceID = "ocr.tencent";
    static constexpr const char* name = "腾讯 OCR";
    // Scheme and host of the recognition endpoint; the host is also what is signed.
    static constexpr const char* defaultEndpoint = "https://ocr.tencentcloudapi.com";
    static constexpr const char* defaultRegion = "ap-guangzhou";
    // The service name in the signature's credential scope.
    static constexpr const char* service = "ocr";

    // `session` and `clock` are borrowed and outlive the client; `clock` gives the signature's
    // timestamp. `endpoint` is scheme, host and optional port without a trailing "/".
    TencentOCRService(CredentialProvider keyProvider, NetworkService& session,
                      std::string endpoint = defaultEndpoint, Clock& clock = Clock::system());

    // The recognised lines joined with "\n". In order: missingKey (credential absent, empty or
    // one field), badURL, consent (refusal: consentDenied, nothing sent), the session's error,
    // http(status) above 399, the JSON decoding error, http(400) when the reply reports an
    // error, emptyResponse for no text. The image is sent unaltered. Blocking; `stop` cancels.
    std::string recognize(const std::string& imagePNG, const ConsentCallback& consent,
                          std::stop_token stop = {}) const;
    // The same recognition as an OCRResult (see parseResult), failing as recognize does.
    OCRResult recognizeResult(const std::string& imagePNG, const ConsentCallback& consent,
                              std::stop_token stop = {}) const;

    // The text of a reply: Response.Error fails with http(400) whatever else it holds;
    // otherwise the DetectedText of TextDetections joined with "\n" (none: the empty text).
    // A reply without Response is a decoding error.
    static std::string parseText(std::string_view body);
    // The reply's lines as OCRLines, failing as parseText does. Each line's pixel rectangle
    // (ItemPolygon) and corners (Polygon) are normalised to `imageSize` with the origin moved
    // to the bottom-left, and its confidence (0 to 100) scaled to 0 to 1. Geometry that is
    // missing or malformed, or an unknown image size, leaves the line's box empty: the text
    // still counts.
    static OCRResult parseResult(std::string_view body, Size imageSize);

    // The request body: {"ImageBase64": Base64 of the bytes}. Signed and sent as these bytes.
    static std::string requestBody(std::string_view imagePNG);

private:
    std::string fetch(const std::string& imagePNG, const ConsentCallback& consent,
                      std::stop_token stop) const;

    CredentialProvider keyProvider_;
    NetworkService* session_;
    std::string endpoint_;
    std::string host_;
    Clock* clock_;
};

} // namespace quillora
