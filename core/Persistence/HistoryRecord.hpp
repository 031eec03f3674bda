#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quillora {

// One finished translation as the history keeps it.
struct HistoryRecord {
    std::int64_t id = 0; // ignored on insert
    std::string sourceText;
    std::string targetText;
    std::string sourceLanguage; // as requested; "auto" allowed
    std::string targetLanguage;
    std::string engineLabel;
    bool isLocal = false;
    bool isFavorite = false;
    std::chrono::system_clock::time_point createdAt;

    bool operator==(const HistoryRecord&) const = default;
};

} // namespace quillora
