/*
 * Checks how processor name and memory size are read from text in the format of Linux's cpuinfo
 * and meminfo. Most cases feed hand-written files from a temporary directory, so results do not
 * depend on the host. The last test reads the real machine and therefore asserts only that a name
 * and some memory are found.
 */
#include "app/Platform/LLM/SystemHardwareSniffer.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace quillora;
using app::SystemHardwareSniffer;

namespace {

TEST(SystemHardwareSnifferTest, chipNameComesFromTheFirstNamingLine) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string cpuinfo;
        std::string expected;
    };
    // The first row has a second processor block named "other", which must not win over the first.
    // In the last row the bytes ff and fe are not valid UTF-8, and each becomes one replacement
    // character (EF BF BD).
    const std::vector<Case> cases = {
        {"x86",
         "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13 64-Core "
         "Processor\nflags\t\t: fpu avx2 fma\n\nprocessor\t: 1\nmodel name\t: other\n",
         "AMD EPYC 7B13 64-Core Processor"},
        {"arm board", "processor\t: 0\nBogoMIPS\t: 108.00\nHardware\t: BCM2835\n", "BCM2835"},
        {"nothing named", "processor\t: 0\nBogoMIPS\t: 50.00\n", "未知处理器"},
        {"empty name", "model name\t:   \n", "未知处理器"},
        {"broken bytes", "model name\t: Chip \xff\xfe X\n", "Chip \xEF\xBF\xBD\xEF\xBF\xBD X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "cpuinfo", std::ios::trunc) << c.cpuinfo;
        EXPECT_EQ(SystemHardwareSniffer::chipName(dir / "cpuinfo"), c.expected);
    }
    EXPECT_EQ(SystemHardwareSniffer::chipName(dir / "missing"), "未知处理器");
}

TEST(SystemHardwareSnifferTest, profileReadsMemoryTotalAndTakesTheInstructionFlag) {
    test::TempDir dir;
    std::ofstream(dir / "cpuinfo") << "model name\t: Test CPU\n";
    std::ofstream(dir / "meminfo") << "MemFree:         1000 kB\nMemTotal:       16303412 kB\n";
    SystemHardwareSniffer::Sources sources{dir / "cpuinfo", dir / "meminfo", false};
    // 16303412 kB / 1048576 is about 15.55, reported as 16; cutting the fraction off would give
    // 15. MemTotal is deliberately the second line, so it has to be found by its key.
    EXPECT_EQ(SystemHardwareSniffer::profile(sources), (HardwareProfile{"Test CPU", 16, false}));
    sources.canRunLocalModel = true;
    EXPECT_TRUE(SystemHardwareSniffer::profile(sources).canRunLocalModel);

    // The kB in meminfo are units of 1024 bytes, giving 16694693888, which needs the 64-bit
    // literal.
    EXPECT_EQ(SystemHardwareSniffer::physicalMemoryBytes(dir / "meminfo"), 16303412ull * 1024);
    std::ofstream(dir / "odd") << "MemTotal: lots\n";
    // Text without a number yields no value at all, while profile() below turns an unreadable file
    // into 0 GB.
    EXPECT_FALSE(SystemHardwareSniffer::physicalMemoryBytes(dir / "odd"));
    sources.meminfo = dir / "missing";
    EXPECT_EQ(SystemHardwareSniffer::profile(sources).totalRAMGB, 0);
}

TEST(SystemHardwareSnifferTest, thisMachineHasANameAndMemory) {
    const HardwareProfile profile = SystemHardwareSniffer::profile();
    EXPECT_FALSE(profile.chipName.empty());
    EXPECT_GT(profile.totalRAMGB, 0);
}

} // namespace
