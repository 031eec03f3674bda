/*
 * Keeps the privacy switch and the refusal count under one mutex, so each read is whole, though
 * reading one and then the other is two separate steps.
 */
#include "core/Privacy/PrivacyGuard.hpp"

namespace quillora {

PrivacyGuard& PrivacyGuard::shared() {
    // A function-local static is initialised exactly once, even when several threads make the
    // first call together.
    static PrivacyGuard guard;
    return guard;
}

bool PrivacyGuard::isPrivacyMode() const {
    std::lock_guard lock(mutex_);
    return privacy_;
}

void PrivacyGuard::setPrivacyMode(bool on) {
    std::lock_guard lock(mutex_);
    privacy_ = on;
}

std::int64_t PrivacyGuard::blockedRequestCount() const {
    std::lock_guard lock(mutex_);
    return blocked_;
}

void PrivacyGuard::recordBlocked() {
    std::lock_guard lock(mutex_);
    ++blocked_;
}

void PrivacyGuard::resetBlockedCount() {
    std::lock_guard lock(mutex_);
    blocked_ = 0;
}

DomainError PrivacyGuard::refusalError() {
    return DomainError(errorDomain, -1009, "隐私模式已开启，已拦截网络请求");
}

} // namespace quillora
