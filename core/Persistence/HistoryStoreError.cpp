/*
 * Substitutes a fallback text for an empty message and tells lock failures from others by SQLite's
 * result code.
 */
#include "core/Persistence/HistoryStoreError.hpp"

#include <sqlite3.h>

namespace quillora {

HistoryStoreError::HistoryStoreError(Kind kind, std::string message, int sqliteCode)
    : DomainError(errorDomain, static_cast<long>(kind),
                  message.empty() ? std::string(unknownMessage) : std::move(message)),
      kind_(kind), sqliteCode_(sqliteCode) {}

bool HistoryStoreError::lockedOut() const noexcept {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY.
    const int primary = sqliteCode_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

} // namespace quillora
