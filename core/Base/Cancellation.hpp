#pragma once

#include <exception>
#include <stop_token>

namespace quillora {

// Thrown by blocking work that stopped because its stop token was requested.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "已取消"; }
};

inline void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw CancellationError{};
}

} // namespace quillora
