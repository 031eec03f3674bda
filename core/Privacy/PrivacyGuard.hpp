#pragma once

#include "core/Errors/DomainError.hpp"

#include <cstdint>
#include <mutex>

namespace quillora {

// The process-wide privacy switch and the count of requests it refused. The one network
// session reads the switch at the start of every request and refuses the request while it is
// on, so nothing else in the program needs a privacy check of its own.
class PrivacyGuard {
public:
    // Errors of this domain mean "privacy mode refused the request"; the error wording
    // recognises them by the domain alone.
    static constexpr const char* errorDomain = "Quillora.Privacy";

    // The instance of the process, created on first use and kept until exit.
    static PrivacyGuard& shared();

    // Tests may build their own guard; the program uses shared().
    PrivacyGuard() = default;
    PrivacyGuard(const PrivacyGuard&) = delete;
    PrivacyGuard& operator=(const PrivacyGuard&) = delete;

    bool isPrivacyMode() const;
    void setPrivacyMode(bool on);

    // Requests refused since start or since the last reset.
    std::int64_t blockedRequestCount() const;
    void recordBlocked();
    void resetBlockedCount();

    // What a refused request fails with: domain "Quillora.Privacy", code -1009.
    static DomainError refusalError();

private:
    // Guards both fields and nothing else; no other lock is ever taken while it is held.
    mutable std::mutex mutex_;
    bool privacy_ = false;
    std::int64_t blocked_ = 0;
};

} // namespace quillora
