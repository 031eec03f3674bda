#pragma once

#include "core/Base/Geometry.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/OCR/OCRResult.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// What the cloud recognition and speech clients share: how a credential is read and split,
// the consent question before the user's image, audio or text leaves the machine, the shape of
// their requests and the reading of audio replies. Pure functions, safe from any thread.
struct AuxServiceClient {
    static constexpr std::chrono::seconds requestTimeout{60};
    // A speech reply this short is an error note, not audio.
    static constexpr std::size_t minimumAudioBytes = 201;

    // Calls the provider once. Absent, empty or a single field (no "|") fails with missingKey.
    // The fields are split at every "|", empty ones kept, nothing trimmed. Every field is
    // registered with the log's redaction so that no line can show it.
    static std::vector<std::string> credentialFields(const CredentialProvider& provider);

    // Asks whether the user's content may go to `serviceName`. A refusal or a missing callback
    // fails with consentDenied; an answer that arrives after `stop` was requested fails with
    // CancellationError. Either way nothing has been sent.
    static void requireConsent(const ConsentCallback& consent, const std::string& serviceName,
                               std::stop_token stop);

    // A POST with the clients' time-out, marked as carrying a credential so that the session
    // never redirects it to another host.
    static HTTPRequest post(std::string url, std::string body, std::string contentType);

    // The audio of a speech reply: above 399 is http(status); a Content-Type containing
    // "json" (case-sensitive) is the service's error note, http(-1), whatever the body holds;
    // a body shorter than minimumAudioBytes is emptyResponse; anything else is returned as is.
    static std::string acceptAudio(const HTTPResponse& response);

    // The pixel size from a PNG's header chunk; absent when the bytes do not start like a PNG.
    static std::optional<Size> pngImageSize(std::string_view png);

    // How a recognition client reads its service's reply: the lines joined with "\n", and the
    // lines as an OCRResult for an image of the given size. Both throw the service's errors.
    using TextReader = std::string (*)(std::string_view body);
    using ResultReader = OCRResult (*)(std::string_view body, Size imageSize);
    // The text of a recognition reply; a reply without text is emptyResponse.
    static std::string recognizedText(std::string_view body, TextReader readText);
    // The reply as an OCRResult sized from the PNG's header (an unknown size leaves it empty);
    // a reply without text is emptyResponse, as for recognizedText.
    static OCRResult recognizedResult(std::string_view body, std::string_view imagePNG,
                                      TextReader readText, ResultReader readResult);
};

} // namespace quillora
