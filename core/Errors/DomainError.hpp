#pragma once

#include <exception>
#include <string>

namespace quillora {

// An error identified by a domain string and a code, with the sentence shown to the user.
// Other code classifies failures by domain (the privacy refusal of the network session is
// recognised by its domain alone), so the domain is part of the contract, the message is not.
class DomainError : public std::exception {
public:
    DomainError(std::string domain, long code, std::string message)
        : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

    const std::string& domain() const noexcept { return domain_; }
    long code() const noexcept { return code_; }
    // The user-facing Chinese sentence.
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string domain_;
    long code_;
    std::string message_;
};

} // namespace quillora
