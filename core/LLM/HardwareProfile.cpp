/*
 * Rounds a byte count to whole gibibytes, and picks or judges a local model from such a figure and
 * the CPU flag.
 */
#include "core/LLM/HardwareProfile.hpp"

#include "core/Engines/EngineIDs.hpp"

namespace quillora {

int HardwareProfile::roundedGibibytes(std::uint64_t bytes) {
    constexpr std::uint64_t gib = 1ull << 30;
    // Adding half a unit before the truncating division rounds to nearest: 15.6 GiB gives 16, 15.4
    // gives 15.
    return static_cast<int>((bytes + gib / 2) / gib);
}

std::string HardwareSniffer::recommendedModelID(int ramGB, bool canRunLocalModel,
                                                const std::vector<ModelSpec>& catalog) {
    if (!canRunLocalModel) return EngineIDs::localFast;
    const ModelSpec* best = nullptr;
    for (const ModelSpec& model : catalog) {
        if (model.category != ModelSpec::Category::general || model.minRAMGB > ramGB) continue;
        // Ends the scan even if a larger candidate was already held or would follow: with
        // ModelCatalog's table, 32 GB still yields "local.llm.qwen3-4b".
        if (model.isRecommendedDefault) return model.id;
        // Strictly larger wins, so that on a full tie the earlier candidate stays.
        if (!best || model.minRAMGB > best->minRAMGB ||
            (model.minRAMGB == best->minRAMGB && model.sizeMB > best->sizeMB))
            best = &model;
    }
    return best ? best->id : EngineIDs::localFast;
}

bool HardwareSniffer::canRunSmoothly(const ModelSpec& model, int ramGB, bool canRunLocalModel) {
    return canRunLocalModel && ramGB >= model.minRAMGB;
}

} // namespace quillora
