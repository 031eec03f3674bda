#pragma once

#include "core/LLM/HardwareProfile.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillora::app {

// Reads this machine's facts for HardwareProfile: the processor's name from /proc/cpuinfo, the
// physical memory from /proc/meminfo, and whether the CPU has the vector instructions the local
// runtime needs. The sources are parameters so that tests can hand in other machines' files.
class SystemHardwareSniffer {
public:
    struct Sources {
        std::filesystem::path cpuinfo = "/proc/cpuinfo";
        std::filesystem::path meminfo = "/proc/meminfo";
        // Empty means this CPU (cpuCanRunLocalModel).
        std::optional<bool> canRunLocalModel;
    };

    // Shown when the processor names itself nowhere.
    static constexpr const char* unknownChipName = "未知处理器";

    static HardwareProfile profile();
    static HardwareProfile profile(const Sources& sources);
    // Whether some model of the catalogue suits this machine's processor and memory (the
    // recommendation is a model, not the on-device translator).
    static bool canRunACatalogueModel();

    // The first "model name" of the file (x86), else its "Hardware" or "Processor" line (some
    // ARM kernels); unknownChipName when none is there or the file cannot be read. Invalid UTF-8
    // is repaired.
    static std::string chipName(const std::filesystem::path& cpuinfo = "/proc/cpuinfo");
    // "MemTotal" in bytes; absent when the file cannot be read or has no such line.
    static std::optional<std::uint64_t>
    physicalMemoryBytes(const std::filesystem::path& meminfo = "/proc/meminfo");
    // AVX2 and FMA on x86-64; always on arm64; false elsewhere.
    static bool cpuCanRunLocalModel();
};

} // namespace quillora::app
