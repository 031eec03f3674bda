#include "core/Persistence/HistoryStoreError.hpp"

namespace quillora {

HistoryStoreError::HistoryStoreError(Kind kind, std::string message)
    : kind_(kind), message_(message.empty() ? std::string(unknownMessage) : std::move(message)) {}

} // namespace quillora
