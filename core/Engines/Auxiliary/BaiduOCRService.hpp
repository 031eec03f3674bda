#pragma once

#include "core/Base/Geometry.hpp"
#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/OCR/OCRResult.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// Baidu's general text recognition: the PNG goes as a Base64 form field, authorised by an
// access token of BaiduOAuth. The credential is "API key|secret key" (further fields ignored).
class BaiduOCRService {
public:
    static constexpr const char* serviceID = "ocr.baidu";
    static constexpr const char* name = "百度 OCR";
    // Scheme and host of the recognition endpoint.
    static constexpr const char* defaultEndpoint = "https://aip.baidubce.com";

    // `session` and `oauth` are borrowed and outlive the client. `endpoint` is scheme, host and
    // optional port without a trailing "/"; tests point it and `oauth` at a loopback server.
    BaiduOCRService(CredentialProvider keyProvider, NetworkService& session,
                    std::string endpoint = defaultEndpoint,
                    BaiduOAuth& oauth = BaiduOAuth::shared());

    // The recognised lines joined with "\n". In order: missingKey (credential absent, empty
    // or one field), badURL, consent (refusal: consentDenied, nothing sent, not even the
    // token request), the token's failures, the session's error, http(status) above 399, the
    // JSON decoding error, http(error_code) for a refusal of the service, emptyResponse for
    // no text. The image is sent unaltered. Blocking; `stop` cancels.
    std::string recognize(const std::string& imagePNG, const ConsentCallback& consent,
                          std::stop_token stop = {}) const;
    // The same recognition as an OCRResult (see parseResult), failing as recognize does.
    OCRResult recognizeResult(const std::string& imagePNG, const ConsentCallback& consent,
                              std::stop_token stop = {}) const;

    // The text of a reply: an error_code fails with http(error_code) whatever else it holds;
    // otherwise the words of words_result joined with "\n" (none: the empty text).
    static std::string parseText(std::string_view body);
    // The reply's lines, one OCRLine each in reading order, fails as parseText does. This
    // recognition reports no positions or confidences, so boxes are empty and confidences 0.
    static OCRResult parseResult(std::string_view body, Size imageSize);

    // "image=" and the Base64 of the bytes percent-encoded, so "+", "/" and "=" travel as
    // escapes and the service decodes exactly the Base64 that was encoded.
    static std::string formBody(std::string_view imagePNG);

private:
    // The reply body of one recognition, status checked.
    std::string fetch(const std::string& imagePNG, const ConsentCallback& consent,
                      std::stop_token stop) const;

    CredentialProvider keyProvider_;
    NetworkService* session_;
    std::string endpoint_;
    BaiduOAuth* oauth_;
};

} // namespace quillora
