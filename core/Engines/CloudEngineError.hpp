#pragma once

#include <exception>
#include <string>

namespace quillora {

// The failures of the cloud engines, each with its user message.
class CloudEngineError : public std::exception {
public:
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
    // The user message.
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const CloudEngineError& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::http || status_ == other.status_);
    }

private:
    explicit CloudEngineError(Kind kind, long status = 0);
    Kind kind_;
    long status_;
    std::string message_;
};

// The status check of every cloud client: a status above 399 fails with http(status) before
// the body is read, so no text of the service reaches the user.
void ensureOK(int httpStatus);

} // namespace quillora
