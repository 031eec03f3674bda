#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quillora {

// The time limit of a call into the on-device translator ran out (SystemTranslationRace).
class SystemTranslationTimeoutError : public std::exception {
public:
    explicit SystemTranslationTimeoutError(std::uint64_t seconds)
        : seconds_(seconds),
          description_("System Translation timed out after " + std::to_string(seconds) + "s") {}

    // The limit that ran out.
    std::uint64_t seconds() const noexcept { return seconds_; }
    // "System Translation timed out after 40s".
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::uint64_t seconds_;
    std::string description_;
};

} // namespace quillora
