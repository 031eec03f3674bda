#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillora {

// One finished translation run, as the usage statistics keep it.
struct TranslationMetricEvent {
    std::string engineID;
    // Made on this machine.
    bool isLocal = false;
    // Served from the translation cache.
    bool cacheHit = false;
    bool success = true;
    // As the caller counts it; kept, not interpreted.
    std::int64_t textLength = 0;
    // From the start of the run to its first output, when there was one.
    std::optional<std::int64_t> ttftMs;
    // From the start of the run to the moment of recording.
    std::int64_t totalMs = 0;
    // The moment of recording.
    std::chrono::system_clock::time_point date;

    bool operator==(const TranslationMetricEvent&) const = default;
};

} // namespace quillora
