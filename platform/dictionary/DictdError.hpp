#pragma once

#include <exception>
#include <string>

namespace quillora::platform {

// A dictd dictionary that cannot be read: a missing or unreadable file, a damaged dictzip
// header or chunk, an index line or offset that points outside the data. Carries the
// sentence shown to the user; the file name goes only into the log.
class DictdError : public std::exception {
public:
    explicit DictdError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace quillora::platform
