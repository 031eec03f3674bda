#pragma once

#include "core/Errors/DomainError.hpp"

#include <cstdint>
#include <string>

namespace quillora {

// The time limit of a call into the on-device translator ran out (SystemTranslationRace). The
// code is the limit in seconds; the message is the fixed description callers match on.
class SystemTranslationTimeoutError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.SystemTranslationTimeout";

    explicit SystemTranslationTimeoutError(std::uint64_t seconds)
        : DomainError(errorDomain, static_cast<long>(seconds),
                      "System Translation timed out after " + std::to_string(seconds) + "s"),
          seconds_(seconds) {}

    // The limit that ran out.
    std::uint64_t seconds() const noexcept { return seconds_; }
    // "System Translation timed out after 40s".
    const std::string& description() const noexcept { return message(); }

private:
    std::uint64_t seconds_;
};

} // namespace quillora
