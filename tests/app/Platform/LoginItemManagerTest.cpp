/*
 * Tests starting the program at login through an XDG autostart file. The fixture points
 * XDG_CONFIG_HOME at a temporary directory, so the real user's configuration is not touched, and
 * the tests then read the file that was written. They cover turning the entry on and off
 * repeatedly, quoting of the executable path, and the result and log line when the file cannot be
 * written.
 */
#include "app/Platform/LoginItemManager.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace quillora;
using quillora::app::LoginItemManager;
namespace fs = std::filesystem;

namespace {
class LoginItemManagerTest : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string before setenv runs, since changing the environment may invalidate
        // the pointer getenv returned.
        saved_ = old ? old : "";
        setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    }
    void TearDown() override { setenv("XDG_CONFIG_HOME", saved_.c_str(), 1); }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    test::TempDir dir_;
    std::string saved_;
};
} // namespace

TEST_F(LoginItemManagerTest, writesAnAutostartEntryForTheRunningProgramAndRemovesIt) {
    const fs::path file = dir_.path() / "config/autostart/quillora.desktop";
    EXPECT_EQ(LoginItemManager::autostartFile(), file);
    EXPECT_FALSE(LoginItemManager::isEnabled());

    ASSERT_TRUE(LoginItemManager::setEnabled(true));
    const std::string text = read(file);
    // rfind with position 0 can match only at the start, so this is a prefix test: the group
    // header and type must come first.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;
    // Resolves the test binary itself, since that is the running program the entry has to launch.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=\"" + exe + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName[zh_CN]=翎澜\n"), std::string::npos);
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    EXPECT_TRUE(LoginItemManager::setEnabled(true)); // again: replaced, not duplicated
    EXPECT_EQ(read(file), text);

    ASSERT_TRUE(LoginItemManager::setEnabled(false));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(LoginItemManager::setEnabled(false)); // already off
}

TEST_F(LoginItemManagerTest, quotesTheExecutableAfterTheDesktopEntryRules) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping add up here. Quoting puts one backslash before a quote, dollar,
    // backtick or backslash, and the escaping of string values in desktop files then doubles every
    // backslash. A quote thus ends up behind two backslashes, and a single backslash becomes four.
    // A percent sign is doubled because it would otherwise start a field code.
    for (const Case& c : {
             Case{"/usr/bin/quillora", R"("/usr/bin/quillora")"},
             Case{"/opt/my apps/quillora", R"("/opt/my apps/quillora")"},
             Case{"/opt/a\"b$c`d/q", R"("/opt/a\\"b\\$c\\`d/q")"},
             Case{"/opt/back\\slash/q", R"("/opt/back\\\\slash/q")"},
             Case{"/opt/100%/q", R"("/opt/100%%/q")"},
         })
        EXPECT_EQ(LoginItemManager::quotedExecArgument(c.path), c.exec) << c.path;
    // No entry is produced for a relative path or for one with a line break, which would split the
    // Exec line in two.
    EXPECT_FALSE(LoginItemManager::desktopEntry("relative/quillora"));
    EXPECT_FALSE(LoginItemManager::desktopEntry("/opt/line\nbreak/quillora"));
}

TEST_F(LoginItemManagerTest, aRefusedWriteAnswersFalseWithOneErrorLine) {
    fs::create_directories(dir_.path() / "config");
    // A regular file at the folder's path makes the write fail even for root, which permission
    // bits would not stop.
    std::ofstream(dir_.path() / "config/autostart") << "a file where the folder should be";
    test::ScopedLogCapture log;
    EXPECT_FALSE(LoginItemManager::setEnabled(true));
    const auto records = log.sink().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].category, "app");
    EXPECT_EQ(records[0].message.rfind("开机自启设置失败：", 0), 0u) << records[0].message;
}
