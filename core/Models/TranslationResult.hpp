#pragma once

#include "core/Models/ProcessingPath.hpp"

#include <cstdint>
#include <string>

namespace quillora {

struct TranslationResult {
    std::string text;
    // "local.fast", "local.llm", "dict.cambridge" or a "cloud." identifier.
    std::string engineID;
    ProcessingPath processingPath = ProcessingPath::localFast();
    // As the engine reports it; engines report 0 and callers time runs themselves.
    std::int64_t latencyMs = 0;

    bool operator==(const TranslationResult&) const = default;
};

} // namespace quillora
