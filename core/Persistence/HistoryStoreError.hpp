#pragma once

#include "core/Errors/DomainError.hpp"

#include <string>

namespace quillora {

// The one error of every local database (history, vocabulary, glossary, offline dictionary),
// whatever its name says. The message is SQLite's own text, or a store's, or "未知错误" when
// SQLite gives none. Two errors are equal when kind and message are equal. The code is the
// kind's number; SQLite's own result code travels beside it (sqliteCode), so that a caller can
// tell a file that cannot be written from one that cannot be read.
class HistoryStoreError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.Store";

    enum class Kind { open, prepare, step };

    HistoryStoreError(Kind kind, std::string message, int sqliteCode = 0);

    static HistoryStoreError open(std::string message, int sqliteCode = 0) {
        return {Kind::open, std::move(message), sqliteCode};
    }
    static HistoryStoreError prepare(std::string message, int sqliteCode = 0) {
        return {Kind::prepare, std::move(message), sqliteCode};
    }
    static HistoryStoreError step(std::string message, int sqliteCode = 0) {
        return {Kind::step, std::move(message), sqliteCode};
    }

    Kind kind() const noexcept { return kind_; }
    // SQLite's extended result code behind the error; 0 for a store's own error.
    int sqliteCode() const noexcept { return sqliteCode_; }
    // Another connection held the lock the statement needed (SQLite's BUSY or LOCKED).
    bool lockedOut() const noexcept;
    bool operator==(const HistoryStoreError& other) const noexcept {
        return kind_ == other.kind_ && message() == other.message();
    }

    // The text used whenever SQLite supplies no message.
    static constexpr const char* unknownMessage = "未知错误";

private:
    Kind kind_;
    int sqliteCode_;
};

} // namespace quillora
