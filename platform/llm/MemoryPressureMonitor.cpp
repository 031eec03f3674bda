/*
 * Samples the system's memory state at a fixed period and tells a handler when it enters a
 * pressure level. Each poll reads the kernel's stall figures, or the share of available memory
 * when those give no number, and compares the result with the thresholds in the options. The
 * handler is passed to the main thread, not called directly by the poll. One mutex guards the
 * polling thread's handle and the last level seen.
 */
#include "platform/llm/MemoryPressureMonitor.hpp"

#include "core/Base/MainThread.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace quillora::platform::llm {
namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // A pressure file the kernel has switched off (psi=0) opens but fails to read.
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Reads the number at the front and ignores what follows it; text that does not begin with a
// number gives an absent value.
std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The number after "<key>:" at the start of a meminfo line, in kB.
std::optional<std::uint64_t> meminfoValue(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // The colon must follow the key directly, so a longer name that merely begins with the key
        // does not match. "MemAvailable:    8123456 kB" yields 8123456, the parse stopping at the
        // space before the unit.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ':') {
            std::string_view rest = line.substr(key.size() + 1);
            std::size_t digits = rest.find_first_not_of(" \t");
            if (digits == std::string_view::npos) return std::nullopt;
            rest.remove_prefix(digits);
            std::uint64_t value = 0;
            auto [p, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (error != std::errc() || p == rest.data()) return std::nullopt;
            return value;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

MemoryPressureMonitor::MemoryPressureMonitor(Options options, Handler handler, Clock& clock)
    : options_(std::move(options)), handler_(std::move(handler)), clock_(clock) {}

MemoryPressureMonitor::~MemoryPressureMonitor() {
    stop();
}

void MemoryPressureMonitor::start() {
    std::lock_guard lock(mutex_);
    if (poller_.joinable()) return;
    poller_ = std::jthread([this](std::stop_token stop) {
        // The wait comes first, so the first poll happens one full period after start().
        while (clock_.sleepFor(options_.period, stop))
            poll();
    });
}

void MemoryPressureMonitor::stop() {
    // The thread is moved out under the lock but joined after its release: poll() takes the same
    // mutex, and joining while holding it could block both threads for good.
    std::jthread poller;
    {
        std::lock_guard lock(mutex_);
        poller = std::move(poller_);
    }
    if (!poller.joinable()) return;
    poller.request_stop();
    // The last owner may let go of the monitor from inside a handler run on the polling thread
    // itself (no main-thread dispatcher installed); that thread cannot join itself.
    if (poller.get_id() == std::this_thread::get_id())
        poller.detach();
    else
        poller.join();
}

// From "some avg10=12.34 avg60=5.00" followed by a "full avg10=3.00" line this gives 12.34. The
// word must begin a line, and the text is cut at that line's end before the key is sought, so the
// figure of another line is never taken.
std::optional<double> MemoryPressureMonitor::someAverage10(std::string_view text) {
    std::size_t line = text.find("some ");
    while (line != std::string_view::npos && line != 0 && text[line - 1] != '\n')
        line = text.find("some ", line + 1);
    if (line == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(line);
    rest = rest.substr(0, rest.find('\n'));
    std::size_t key = rest.find("avg10=");
    if (key == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(key + 6);
    return parseDouble(rest.substr(0, rest.find(' ')));
}

std::optional<MemoryPressureMonitor::MemoryInfo>
MemoryPressureMonitor::parseMemoryInfo(std::string_view text) {
    auto total = meminfoValue(text, "MemTotal");
    auto available = meminfoValue(text, "MemAvailable");
    // A zero total is refused because currentLevel() divides by it.
    if (!total || !available || *total == 0) return std::nullopt;
    return MemoryInfo{*total, *available};
}

// A stall figure that can be read settles the level, even when it means normal; available memory
// is consulted only without one. Critical is tested before warning, since a value past the
// critical threshold would normally pass the warning one too.
MemoryPressureLevel MemoryPressureMonitor::currentLevel() const {
    if (auto pressure = readFile(options_.pressureFile)) {
        if (auto stalled = someAverage10(*pressure)) {
            if (*stalled >= options_.criticalStallPercent) return MemoryPressureLevel::critical;
            if (*stalled >= options_.warningStallPercent) return MemoryPressureLevel::warning;
            return MemoryPressureLevel::normal;
        }
    }
    if (auto meminfo = readFile(options_.meminfoFile)) {
        if (auto memory = parseMemoryInfo(*meminfo)) {
            double share =
                static_cast<double>(memory->availableKB) / static_cast<double>(memory->totalKB);
            if (share < options_.criticalAvailableShare) return MemoryPressureLevel::critical;
            if (share < options_.warningAvailableShare) return MemoryPressureLevel::warning;
        }
    }
    return MemoryPressureLevel::normal;
}

MemoryPressureLevel MemoryPressureMonitor::poll() {
    MemoryPressureLevel level = currentLevel();
    bool entered = false;
    {
        std::lock_guard lock(mutex_);
        // Only a change to a level other than normal counts. Starting from normal, the readings
        // warning, warning, critical, warning, normal notify on the first, third and fourth.
        entered = level != MemoryPressureLevel::normal && level != lastLevel_;
        lastLevel_ = level;
    }
    // Posted after the lock is released, as the handler may run at once on this thread and call
    // stop(), which takes the mutex. The handler is copied so that a queued call does not depend
    // on the monitor still existing.
    if (entered && handler_) MainThread::post([handler = handler_, level] { handler(level); });
    return level;
}

} // namespace quillora::platform::llm
