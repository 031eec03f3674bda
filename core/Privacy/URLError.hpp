#pragma once

#include "core/Errors/DomainError.hpp"

#include <string_view>

namespace quillora {

// A failed request of the network session: the URL-loading failure kinds with their familiar
// numeric codes, each with a short Chinese sentence for the user. The message never carries
// the URL, a header or a body, since any of them may hold a credential.
class URLError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.URL";

    enum class Code : long {
        unknown = -1,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        httpTooManyRedirects = -1007,
        badServerResponse = -1011,
        cannotDecodeContentData = -1016,
        // Plain http to a host that is neither this machine nor the local network.
        secureConnectionRequired = -1022,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
        // Our own refusals, checked before anything is sent.
        invalidRequestHeader = -1500,
        invalidRequestMethod = -1501,
        // A request with credentials was redirected to another origin and not followed.
        credentialRedirectRefused = -1502,
        // The partial file of a resumed download is shorter than the resume offset.
        cannotResumeDownload = -1503,
        // The request may reach only public addresses and one hop led elsewhere (this machine,
        // the local network, link-local or multicast addresses).
        localAddressRefused = -1504,
        cannotCreateFile = -3000,
        cannotWriteToFile = -3003,
    };

    // `curlCode` is the libcurl result behind the failure (0 when none), for diagnostics only.
    explicit URLError(Code code, int curlCode = 0);

    Code urlCode() const noexcept { return urlCode_; }
    int curlCode() const noexcept { return curlCode_; }

    // The user-facing sentence of a code.
    static std::string_view messageFor(Code code);
    // The code's name ("timedOut"), for log lines.
    static std::string_view nameOf(Code code);

private:
    Code urlCode_;
    int curlCode_;
};

} // namespace quillora
