#pragma once

#include "core/Errors/DomainError.hpp"

#include <string>

namespace quillora {

// The failures of the cloud engines, each with its user message. The code is the kind's number;
// an HTTP failure's status is status().
class CloudEngineError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.CloudEngine";

    enum class Kind { http, missingKey, badURL, emptyResponse, privacyBlocked, consentDenied };

    static CloudEngineError http(long status) { return CloudEngineError(Kind::http, status); }
    static CloudEngineError missingKey() { return CloudEngineError(Kind::missingKey); }
    static CloudEngineError badURL() { return CloudEngineError(Kind::badURL); }
    static CloudEngineError emptyResponse() { return CloudEngineError(Kind::emptyResponse); }
    static CloudEngineError privacyBlocked() { return CloudEngineError(Kind::privacyBlocked); }
    static CloudEngineError consentDenied() { return CloudEngineError(Kind::consentDenied); }

    Kind kind() const { return kind_; }
    // The HTTP status or the service's own error code, for `http`; 0 otherwise.
    long status() const { return status_; }
    bool operator==(const CloudEngineError& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::http || status_ == other.status_);
    }

private:
    explicit CloudEngineError(Kind kind, long status = 0);
    static std::string messageFor(Kind kind, long status);
    Kind kind_;
    long status_;
};

// The status check of every cloud client: a status above 399 fails with http(status) before
// the body is read, so no text of the service reaches the user.
void ensureOK(int httpStatus);

} // namespace quillora
