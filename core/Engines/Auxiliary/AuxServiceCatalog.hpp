#pragma once

#include "core/Engines/Auxiliary/AuxServiceDescriptor.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace quillora {

// The fixed tables of the cloud recognition and speech services. The built-in "ocr.system"
// and "tts.system" are not rows: the settings pages and the shell know them by identifier.
// Built once on first use, then read-only, so any thread may read them.
struct AuxServiceCatalog {
    // "ocr.baidu", "ocr.tencent", in this order.
    static const std::vector<AuxServiceDescriptor>& ocr();
    // "tts.youdao", "tts.baidu", in this order.
    static const std::vector<AuxServiceDescriptor>& tts();
    // The first row of ocr() then tts() whose identifier equals `id` exactly (no case
    // folding, no trimming).
    static std::optional<AuxServiceDescriptor> descriptor(std::string_view id);
};

} // namespace quillora
