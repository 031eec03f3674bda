#pragma once

#include "core/LLM/ModelSpec.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quillora {

// The facts about this machine that decide which local model suits it. Read once by the
// platform's sniffer; the rules below are pure so that they can be checked as a table.
struct HardwareProfile {
    // The processor's brand string, for display.
    std::string chipName;
    // Physical memory in whole gibibytes, nearest whole number.
    int totalRAMGB = 0;
    // Whether the CPU has the vector instructions the local runtime's kernels need (AVX2 and
    // FMA on x86-64, or arm64). Without them no local model is offered.
    bool canRunLocalModel = false;

    // Bytes to gibibytes (2^30), rounded to the nearest whole number, halves up.
    static int roundedGibibytes(std::uint64_t bytes);

    bool operator==(const HardwareProfile&) const = default;
};

// Which model to recommend, and whether a model runs smoothly, for a machine.
struct HardwareSniffer {
    // Among the general models that fit in `ramGB`, the first recommended default, else the one
    // needing the most memory (then the largest download, then catalogue order); "local.fast"
    // when none fits or the CPU cannot run a local model.
    static std::string recommendedModelID(int ramGB, bool canRunLocalModel,
                                          const std::vector<ModelSpec>& catalog);
    // True exactly when the CPU can run a local model and `ramGB` >= the model's minRAMGB.
    static bool canRunSmoothly(const ModelSpec& model, int ramGB, bool canRunLocalModel);
};

} // namespace quillora
