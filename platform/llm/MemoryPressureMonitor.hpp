#pragma once

#include "core/Base/Clock.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace quillora::platform::llm {

enum class MemoryPressureLevel { normal, warning, critical };

// Watches the machine's memory pressure and tells its handler, on the main thread, when the
// pressure rises to the warning or the critical level. The kernel's pressure-stall file
// (/proc/pressure/memory, "some avg10": the share of the last ten seconds in which a task
// waited for memory) is the measure; where the kernel keeps none (or it cannot be read), the
// share of available memory in /proc/meminfo stands in. Like a level-change event, the
// handler hears once of each change to a raised level, not on every reading while it lasts.
class MemoryPressureMonitor {
public:
    struct Options {
        std::filesystem::path pressureFile = "/proc/pressure/memory";
        std::filesystem::path meminfoFile = "/proc/meminfo";
        // Percent of time stalled ("some avg10") at which each level begins.
        double warningStallPercent = 10.0;
        double criticalStallPercent = 40.0;
        // MemAvailable as a share of MemTotal below which each level begins.
        double warningAvailableShare = 0.10;
        double criticalAvailableShare = 0.05;
        std::chrono::milliseconds period{2000};
    };
    using Handler = std::function<void(MemoryPressureLevel)>;

    struct MemoryInfo {
        std::uint64_t totalKB = 0;
        std::uint64_t availableKB = 0;
    };

    // `clock` paces the polling thread and must outlive the monitor.
    MemoryPressureMonitor(Options options, Handler handler, Clock& clock = Clock::system());
    // Stops the polling thread.
    ~MemoryPressureMonitor();
    MemoryPressureMonitor(const MemoryPressureMonitor&) = delete;
    MemoryPressureMonitor& operator=(const MemoryPressureMonitor&) = delete;

    // Polls once every period on a thread of its own until stop() or destruction. Idempotent.
    void start();
    void stop();

    // Reads the files once and, when the level changed to warning or critical since the last
    // reading, posts the handler with it through MainThread. Returns the level read.
    MemoryPressureLevel poll();
    // The level the files show now; delivers nothing.
    MemoryPressureLevel currentLevel() const;

    // "some avg10" of a pressure-stall file, absent when the text has none.
    static std::optional<double> someAverage10(std::string_view pressureText);
    // MemTotal and MemAvailable of a meminfo file, absent when either is missing.
    static std::optional<MemoryInfo> parseMemoryInfo(std::string_view meminfoText);

private:
    Options options_;
    Handler handler_;
    Clock& clock_;
    std::mutex mutex_;
    MemoryPressureLevel lastLevel_ = MemoryPressureLevel::normal;
    std::jthread poller_;
};

} // namespace quillora::platform::llm
