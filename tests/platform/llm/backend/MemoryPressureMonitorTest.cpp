/*
 * Checks how memory pressure is read from stall and meminfo text, turned into a level, and
 * reported as events. The fixture writes fake files that the monitor reads on demand through
 * currentLevel or poll, or from its own thread after start. Events reach the recording handler
 * only when a test drains the manual main thread, so tests poll first, drain next and compare
 * last. One test parses the real files under /proc instead.
 */
#include "platform/llm/MemoryPressureMonitor.hpp"

#include "core/Base/MainThread.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace quillora::platform::llm {
namespace {

// Only the avg10 figure of the "some" line varies; the other averages stay low, so a parser that
// picked the wrong field would fail the level tests.
std::string pressureText(double someAvg10) {
    return "some avg10=" + std::to_string(someAvg10) +
           " avg60=1.00 avg300=0.50 total=98765\n"
           "full avg10=0.00 avg60=0.00 avg300=0.00 total=1234\n";
}

// MemFree keeps a fixed value, so results that follow availableKB show that MemAvailable is the
// field being read.
std::string meminfoText(std::uint64_t totalKB, std::uint64_t availableKB) {
    return "MemTotal:       " + std::to_string(totalKB) + " kB\n" + "MemFree:         123456 kB\n" +
           "MemAvailable:   " + std::to_string(availableKB) + " kB\n" +
           "Buffers:          4096 kB\n";
}

// Fake /proc files in a temporary folder and a monitor reading them, its events delivered to
// a hand-drained main thread.
class MemoryPressureMonitorTest : public testing::Test {
protected:
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // new text is complete before the monitor's next read.
    void writePressure(const std::string& text) { std::ofstream(dir / "pressure") << text; }
    void writeMeminfo(const std::string& text) { std::ofstream(dir / "meminfo") << text; }

    MemoryPressureMonitor::Options options() const {
        MemoryPressureMonitor::Options o;
        o.pressureFile = dir / "pressure";
        o.meminfoFile = dir / "meminfo";
        o.period = std::chrono::seconds(2);
        return o;
    }

    quillora::test::TempDir dir;
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    // Declared after mainThread because it is built from it; members are destroyed in reverse, so
    // the scope ends while the main thread object still exists.
    ScopedMainThread scoped{mainThread};
    std::vector<MemoryPressureLevel> events;
    std::vector<bool> onMainThread;
    // Captures the fixture, so a monitor must not outlive it; each test keeps its monitor as a
    // local. The vectors need no lock because the handler runs on the thread that drains the
    // queue.
    MemoryPressureMonitor::Handler record = [this](MemoryPressureLevel level) {
        events.push_back(level);
        onMainThread.push_back(MainThread::isCurrent());
    };
};

TEST_F(MemoryPressureMonitorTest, readsLevelFromStallShare) {
    using L = MemoryPressureLevel;
    // Both limits belong to the higher level: 10.0 is already warning and 40.0 already critical.
    const std::vector<std::pair<double, L>> cases{{0.0, L::normal},    {9.99, L::normal},
                                                  {10.0, L::warning},  {39.9, L::warning},
                                                  {40.0, L::critical}, {97.5, L::critical}};
    // Plenty of available memory: the stall file decides while it exists.
    writeMeminfo(meminfoText(16'000'000, 100));
    // With 100 kB available of 16,000,000, meminfo alone would give critical, so the normal and
    // warning results prove that the stall reading wins.
    MemoryPressureMonitor monitor(options(), record);
    for (auto [stalled, level] : cases) {
        writePressure(pressureText(stalled));
        EXPECT_EQ(monitor.currentLevel(), level) << stalled;
    }
}

TEST_F(MemoryPressureMonitorTest, fallsBackToAvailableMemoryWithoutStallFile) {
    using L = MemoryPressureLevel;
    // Against a total of 16,000,000 kB the limits are 10% (1,600,000) and 5% (800,000). Exactly at
    // a limit the milder level holds; one kB less moves to the next.
    const std::vector<std::pair<std::uint64_t, L>> cases{
        {8'000'000, L::normal}, {1'600'000, L::normal}, {1'599'999, L::warning},
        {800'000, L::warning},  {799'999, L::critical}, {0, L::critical}};
    MemoryPressureMonitor monitor(options(), record);
    for (auto [available, level] : cases) {
        writeMeminfo(meminfoText(16'000'000, available));
        EXPECT_EQ(monitor.currentLevel(), level) << available;
    }
    // A stall file without a reading (an empty or foreign file) counts as missing.
    writePressure("");
    // The last meminfo written has 0 kB available, so critical here comes from the fallback.
    EXPECT_EQ(monitor.currentLevel(), L::critical);
    // Neither file readable: nothing to report.
    std::filesystem::remove(dir / "meminfo");
    EXPECT_EQ(monitor.currentLevel(), L::normal);
}

TEST_F(MemoryPressureMonitorTest, parsesTheKernelsOwnFiles) {
    if (std::filesystem::exists("/proc/pressure/memory")) {
        std::ifstream in("/proc/pressure/memory");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The file can exist and still yield no text, in which case there is nothing to parse.
        if (!text.empty()) {
            auto stalled = MemoryPressureMonitor::someAverage10(text);
            ASSERT_TRUE(stalled) << text;
            EXPECT_GE(*stalled, 0.0);
            EXPECT_LE(*stalled, 100.0);
        }
    }
    std::ifstream in("/proc/meminfo");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto memory = MemoryPressureMonitor::parseMemoryInfo(text);
    ASSERT_TRUE(memory);
    EXPECT_GT(memory->totalKB, 0u);
    EXPECT_LE(memory->availableKB, memory->totalKB);
}

TEST_F(MemoryPressureMonitorTest, parsingRejectsFilesWithoutTheFields) {
    // A "full" line must not stand in for the missing "some" line, even though it carries an
    // avg10.
    EXPECT_EQ(MemoryPressureMonitor::someAverage10("full avg10=50.00 avg60=0 avg300=0 total=0\n"),
              std::nullopt);
    EXPECT_EQ(MemoryPressureMonitor::someAverage10("some avg60=1.00\n"), std::nullopt);
    EXPECT_EQ(MemoryPressureMonitor::someAverage10("some avg10=abc\n"), std::nullopt);
    EXPECT_EQ(MemoryPressureMonitor::parseMemoryInfo("MemTotal: 100 kB\n"), std::nullopt);
    // The field name must match whole: MemTotalX is not MemTotal. The next case rejects a zero
    // total, of which no share can be taken.
    EXPECT_EQ(MemoryPressureMonitor::parseMemoryInfo("MemTotalX: 100 kB\nMemAvailable: 5 kB\n"),
              std::nullopt);
    EXPECT_EQ(MemoryPressureMonitor::parseMemoryInfo("MemTotal: 0 kB\nMemAvailable: 0 kB\n"),
              std::nullopt);
}

TEST_F(MemoryPressureMonitorTest, deliversEachChangeToRaisedLevelOnceOnMainThread) {
    using L = MemoryPressureLevel;
    // Readings in order and the events they cause.
    const std::vector<std::pair<double, std::optional<L>>> readings{
        {1.0, std::nullopt}, {15.0, L::warning},   {20.0, std::nullopt},
        {50.0, L::critical}, {60.0, std::nullopt}, {20.0, L::warning},
        {0.5, std::nullopt}, {0.5, std::nullopt},  {45.0, L::critical}};
    MemoryPressureMonitor monitor(options(), record);
    std::vector<L> expected;
    for (auto [stalled, event] : readings) {
        writePressure(pressureText(stalled));
        monitor.poll();
        if (event) expected.push_back(*event);
    }
    // Nothing runs until the main thread drains its queue.
    EXPECT_TRUE(events.empty());
    mainThread->runPending();
    EXPECT_EQ(events, expected);
    EXPECT_EQ(onMainThread, std::vector<bool>(expected.size(), true));
}

TEST_F(MemoryPressureMonitorTest, pollsEveryPeriodOfItsClock) {
    ManualClock clock;
    writePressure(pressureText(0.0));
    MemoryPressureMonitor monitor(options(), record, clock);
    monitor.start();
    // The clock may move only once the poller is asleep on it. Waiting also keeps the 80.0
    // reading, written next, from being seen before the period has passed.
    ASSERT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(5)));
    writePressure(pressureText(80.0));
    clock.advance(std::chrono::seconds(1));
    // Half a period: no reading yet.
    mainThread->runPending();
    EXPECT_TRUE(events.empty());
    clock.advance(std::chrono::seconds(1));
    // The poller posts from its own thread at some real moment after the clock moves, so the queue
    // is drained repeatedly rather than once.
    ASSERT_TRUE(mainThread->runUntil([&] { return !events.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(events, std::vector<MemoryPressureLevel>{MemoryPressureLevel::critical});
    monitor.stop(); // wakes the sleeping poller and joins it
    EXPECT_EQ(clock.sleepers(), 0);
}

} // namespace
} // namespace quillora::platform::llm
