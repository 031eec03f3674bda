// Log.hpp (through MemoryLogSink.hpp) before any Qt header: Qt defines "emit" as a macro.
#include "tests/support/MemoryLogSink.hpp"

#include "app/Platform/PermissionsManager.hpp"

#include "tests/app/Platform/DisplayTestSuite.hpp"

#include <QGuiApplication>

using namespace quillora;
using quillora::app::PermissionChecks;

namespace {
class PermissionsOnX11 : public test::DisplayTestSuite {};
} // namespace

// With an X11 display both checks succeed at once, without logging anything or setting their
// prompted flags.
TEST_F(PermissionsOnX11, bothAreGrantedWithoutAnyNotice) {
    test::ScopedLogCapture log;
    PermissionChecks checks;
    EXPECT_TRUE(checks.ensureAccessibility());
    EXPECT_TRUE(checks.ensureScreenRecording());
    EXPECT_FALSE(checks.accessibilityPrompted());
    EXPECT_FALSE(checks.screenRecordingPrompted());
    EXPECT_TRUE(log.sink().records().empty());
}

TEST(PermissionsWithoutX11, refuseAndNoticeOnceThenOnlyRemind) {
    // QGuiApplication keeps references to argc and argv, so these locals are declared first and
    // outlive it. The offscreen platform gives a running Qt application without an X server.
    int argc = 3;
    char name[] = "app_tests", flag[] = "-platform", platform[] = "offscreen";
    char* argv[] = {name, flag, platform, nullptr};
    QGuiApplication app(argc, argv);
    test::ScopedLogCapture log;
    PermissionChecks checks;
    // Each check runs twice in a row: the first call gives the full notice, the second only a
    // reminder.
    EXPECT_FALSE(checks.ensureAccessibility());
    EXPECT_FALSE(checks.ensureAccessibility());
    EXPECT_FALSE(checks.ensureScreenRecording());
    EXPECT_FALSE(checks.ensureScreenRecording());
    EXPECT_TRUE(checks.accessibilityPrompted());
    EXPECT_TRUE(checks.screenRecordingPrompted());
    std::vector<std::string> notices;
    for (const auto& r : log.sink().records())
        if (r.level == LogLevel::notice) notices.push_back(r.message);
    // Two checks with two calls each make four notices, in call order: 0 and 1 for accessibility,
    // 2 and 3 for screen recording. Number 2 is a full notice again, so each check remembers its
    // own first time.
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_NE(notices[0].find("本会话仅提示一次"), std::string::npos);
    EXPECT_NE(notices[1].find("仍不可用"), std::string::npos);
    EXPECT_NE(notices[1].find("重启 App"), std::string::npos);
    EXPECT_NE(notices[2].find("本会话仅提示一次"), std::string::npos);
    EXPECT_NE(notices[3].find("仍不可用"), std::string::npos);
}
