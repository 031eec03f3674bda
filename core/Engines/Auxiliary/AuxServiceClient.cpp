/*
 * Supplies the steps that the recognition and speech clients run around their own requests. A
 * client takes its credential fields, asks for consent, builds its POST and passes the reply to
 * the audio or recognition check. Nothing is kept between calls except the secrets registered with
 * the log.
 */
#include "core/Engines/Auxiliary/AuxServiceClient.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Logging/Log.hpp"

#include <cstdint>

namespace quillora {

std::vector<std::string> AuxServiceClient::credentialFields(const CredentialProvider& provider) {
    std::vector<std::string> fields = CloudCredential::split(CloudCredential::require(provider));
    // Callers index fields 0 and 1 without a check of their own and rely on this one. A text such
    // as "id|" passes, because the empty second field counts.
    if (fields.size() < 2) throw CloudEngineError::missingKey();
    for (const auto& field : fields)
        Log::registerSecret(field);
    return fields;
}

void AuxServiceClient::requireConsent(const ConsentCallback& consent,
                                      const std::string& serviceName, std::stop_token stop) {
    if (!consent || !consent(serviceName, stop)) throw CloudEngineError::consentDenied();
    throwIfCancelled(stop);
}

HTTPRequest AuxServiceClient::post(std::string url, std::string body, std::string contentType) {
    HTTPRequest request =
        HTTPRequest::post(std::move(url), std::move(body), std::move(contentType));
    request.timeout = requestTimeout;
    request.carriesCredentials = true;
    return request;
}

std::string AuxServiceClient::acceptAudio(const HTTPResponse& response) {
    ensureOK(response);
    // A reply without a Content-Type reads as an empty one, so it passes here and is judged by its
    // length alone.
    if (response.header("Content-Type").value_or("").find("json") != std::string::npos)
        throw CloudEngineError::http(-1);
    if (response.body.size() < minimumAudioBytes) throw CloudEngineError::emptyResponse();
    return response.body;
}

std::optional<Size> AuxServiceClient::pngImageSize(std::string_view png) {
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // The 24 bytes hold the signature (0 to 7), the chunk length (8 to 11), the chunk type (12 to
    // 15), the width (16 to 19) and the height (20 to 23), so the reads below stay in bounds.
    if (png.size() < 24 || png.substr(0, 8) != signature || png.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto bigEndian = [&](std::size_t at) {
        std::uint32_t value = 0;
        // The cast to unsigned char keeps bytes from 0x80 up from sign-extending over the higher
        // bits. The bytes 00 00 03 20 give 3 * 256 + 32 = 800.
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(png[at + i]);
        return value;
    };
    std::uint32_t width = bigEndian(16), height = bigEndian(20);
    if (width == 0 || height == 0) return std::nullopt;
    return Size{static_cast<double>(width), static_cast<double>(height)};
}

std::string AuxServiceClient::recognizedText(std::string_view body, TextReader readText) {
    std::string text = readText(body);
    if (text.empty()) throw CloudEngineError::emptyResponse();
    return text;
}

OCRResult AuxServiceClient::recognizedResult(std::string_view body, std::string_view imagePNG,
                                             TextReader readText, ResultReader readResult) {
    // Called only for its check: it throws on a reply without text before a result is built. The
    // body is therefore read twice.
    recognizedText(body, readText);
    return readResult(body, pngImageSize(imagePNG).value_or(Size{}));
}

} // namespace quillora
