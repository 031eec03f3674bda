/*
 * Builds a hardware profile from the text files under /proc, with the C library as a second source
 * for the memory size, and asks the catalogue recommendation whether that profile suits a local
 * model. The name and the memory size go through one line parser that finds a key and returns its
 * trimmed value. Facts that cannot be read turn into defaults, an unknown name or zero memory,
 * instead of errors.
 */
#include "app/Platform/LLM/SystemHardwareSniffer.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/LLM/ModelCatalog.hpp"

#include <cctype>
#include <fstream>
#include <string_view>
#include <unistd.h>

namespace quillora::app {

namespace {

std::string_view trimmed(std::string_view text) {
    // The cast is needed because std::isspace is undefined for negative values, which bytes of
    // UTF-8 text can have as plain char.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// "key<tabs> : value" lines, as /proc files write them.
std::optional<std::string> firstValue(const std::filesystem::path& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (trimmed(std::string_view(line).substr(0, colon)) != key) continue;
        const auto value = trimmed(std::string_view(line).substr(colon + 1));
        // A key with an empty value does not end the search; a later line with the same key can
        // still supply one. An unreadable file yields no lines and so no value.
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

} // namespace

bool SystemHardwareSniffer::canRunACatalogueModel() {
    const HardwareProfile machine = profile();
    return HardwareSniffer::recommendedModelID(machine.totalRAMGB, machine.canRunLocalModel,
                                               ModelCatalog::all()) != EngineIDs::localFast;
}

HardwareProfile SystemHardwareSniffer::profile() {
    return profile(Sources{});
}

HardwareProfile SystemHardwareSniffer::profile(const Sources& sources) {
    HardwareProfile profile;
    profile.chipName = chipName(sources.cpuinfo);
    auto bytes = physicalMemoryBytes(sources.meminfo);
    // Only the default path may fall back to this machine's page count. With another file, a
    // missing value stays missing and the profile gets 0 bytes, not the memory of the machine
    // running the code.
    if (!bytes && sources.meminfo == Sources{}.meminfo) {
        // Without /proc (a restricted sandbox) the C library still knows the page count.
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && pageSize > 0)
            bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
    profile.totalRAMGB = HardwareProfile::roundedGibibytes(bytes.value_or(0));
    profile.canRunLocalModel = sources.canRunLocalModel.value_or(cpuCanRunLocalModel());
    return profile;
}

std::string SystemHardwareSniffer::chipName(const std::filesystem::path& cpuinfo) {
    // The whole file is searched for one key before the next is tried, so the order of the keys
    // decides, not the order of the lines.
    for (std::string_view key : {"model name", "Hardware", "Processor"})
        if (auto value = firstValue(cpuinfo, key)) return unicode::lossyUTF8(*value);
    return unknownChipName;
}

std::optional<std::uint64_t>
SystemHardwareSniffer::physicalMemoryBytes(const std::filesystem::path& meminfo) {
    const auto value = firstValue(meminfo, "MemTotal");
    if (!value) return std::nullopt;
    // "16303412 kB"
    std::uint64_t number = 0;
    std::size_t digits = 0;
    while (digits < value->size() && std::isdigit(static_cast<unsigned char>((*value)[digits]))) {
        number = number * 10 + static_cast<std::uint64_t>((*value)[digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    const auto unit = trimmed(std::string_view(*value).substr(digits));
    // For "16303412 kB" the loop stops at the space with 16303412, and the result is 16303412 *
    // 1024 = 16694693888 bytes. A bare number counts as bytes, and an unknown unit gives no value
    // instead of a wrongly scaled one.
    if (unit == "kB" || unit == "KB" || unit == "kb") return number * 1024;
    if (unit.empty()) return number;
    return std::nullopt;
}

bool SystemHardwareSniffer::cpuCanRunLocalModel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#elif defined(__aarch64__)
    return true;
#else
    return false;
#endif
}

} // namespace quillora::app
