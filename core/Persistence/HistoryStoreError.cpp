#include "core/Persistence/HistoryStoreError.hpp"

namespace quillora {

HistoryStoreError::HistoryStoreError(Kind kind, std::string message, int sqliteCode)
    : DomainError(errorDomain, static_cast<long>(kind),
                  message.empty() ? std::string(unknownMessage) : std::move(message)),
      kind_(kind), sqliteCode_(sqliteCode) {}

} // namespace quillora
