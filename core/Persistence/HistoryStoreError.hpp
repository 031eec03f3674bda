#pragma once

#include "core/Errors/DomainError.hpp"

#include <string>

namespace quillora {

// The one error of every local database (history, vocabulary, glossary, offline dictionary),
// whatever its name says. The message is SQLite's own text, or a store's, or "未知错误" when
// SQLite gives none. Two errors are equal when kind and message are equal. The code is the
// kind's number.
class HistoryStoreError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.Store";

    enum class Kind { open, prepare, step };

    HistoryStoreError(Kind kind, std::string message);

    static HistoryStoreError open(std::string message) { return {Kind::open, std::move(message)}; }
    static HistoryStoreError prepare(std::string message) {
        return {Kind::prepare, std::move(message)};
    }
    static HistoryStoreError step(std::string message) { return {Kind::step, std::move(message)}; }

    Kind kind() const noexcept { return kind_; }
    bool operator==(const HistoryStoreError& other) const noexcept {
        return kind_ == other.kind_ && message() == other.message();
    }

    // The text used whenever SQLite supplies no message.
    static constexpr const char* unknownMessage = "未知错误";

private:
    Kind kind_;
};

} // namespace quillora
