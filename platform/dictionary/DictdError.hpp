#pragma once

#include "core/Errors/DomainError.hpp"

#include <string>

namespace quillora::platform {

// A dictd dictionary that cannot be read: a missing or unreadable file, a damaged dictzip
// header or chunk, an index line or offset that points outside the data. Carries the
// sentence shown to the user; the file name goes only into the log.
class DictdError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.Dictd";

    explicit DictdError(std::string message) : DomainError(errorDomain, 0, std::move(message)) {}
};

} // namespace quillora::platform
