#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace quillora {

// What the user is told after a failure: a sentence and the button that goes with it.
struct FriendlyErrorAdvice {
    enum class Action { openSettings, retry, none };
    std::string message;
    Action action = Action::none;
    std::optional<std::string> actionTitle;
    bool operator==(const FriendlyErrorAdvice&) const = default;
};

// What the translator does after a cloud engine failed: stop and show advice (for a missing or
// refused credential, and for a keyring that could not give it, with "重试"), or translate the
// same text locally and show a notice.
struct CloudFailurePolicy {
    struct ShowError {
        FriendlyErrorAdvice advice;
        bool operator==(const ShowError&) const = default;
    };
    struct FallbackToLocal {
        std::string notice;
        bool operator==(const FallbackToLocal&) const = default;
    };
    using Decision = std::variant<ShowError, FallbackToLocal>;

    // `engineName` is the display name of the engine that failed.
    static Decision decide(const std::exception& error, const std::string& engineName);
    static Decision decide(std::exception_ptr error, const std::string& engineName);
};

struct FriendlyErrors {
    // The sentence a user reads for any failure: a DomainError's message, any other
    // exception's what(), and "未知错误" for a thrown non-exception, a null pointer or an
    // empty text, so no caller ever shows an English placeholder.
    static std::string message(const std::exception& error);
    static std::string message(std::exception_ptr error);

    // The text used when a failure carries no sentence of its own.
    static constexpr const char* unknownMessage = "未知错误";

    // A short phrase for any failure, where only a few words fit.
    static std::string brief(const std::exception& error);
    static std::string brief(std::exception_ptr error);
};

} // namespace quillora
