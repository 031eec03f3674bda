#pragma once

#include <exception>
#include <string>

namespace quillora {

// The one error of every local database (history, vocabulary, glossary, offline dictionary),
// whatever its name says. The message is SQLite's own text, or a store's, or "未知错误" when
// SQLite gives none. Two errors are equal when kind and message are equal.
class HistoryStoreError : public std::exception {
public:
    enum class Kind { open, prepare, step };

    HistoryStoreError(Kind kind, std::string message);

    static HistoryStoreError open(std::string message) { return {Kind::open, std::move(message)}; }
    static HistoryStoreError prepare(std::string message) {
        return {Kind::prepare, std::move(message)};
    }
    static HistoryStoreError step(std::string message) { return {Kind::step, std::move(message)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const HistoryStoreError& other) const noexcept {
        return kind_ == other.kind_ && message_ == other.message_;
    }

    // The text used whenever SQLite supplies no message.
    static constexpr const char* unknownMessage = "未知错误";

private:
    Kind kind_;
    std::string message_;
};

} // namespace quillora
