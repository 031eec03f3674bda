// A save of the settings that cannot land (a full disk) is told to the user on the interface
// thread, once per run of failures, in words that say what happened and what it means.
#include "app/App/SettingsSaveNotice.hpp"
#include "app/App/TrayNotices.hpp"
#include "app/UI/Components/ScreenNotice.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace quillora;
using app::SettingsSaveNotice;
using quillora::test::pumpUntil;

namespace {
class SettingsSaveNoticeTest : public test::DisplayTestSuite {};

// Every write of a save fails as on a full disk while `full` is set.
FileWriteCalls diskThatFills(std::atomic<bool>& full) {
    FileWriteCalls calls;
    calls.pwrite = [&full](int fd, const void* data, std::size_t size, off_t offset) -> ssize_t {
        if (full) {
            errno = ENOSPC;
            return -1;
        }
        return ::pwrite(fd, data, size, offset);
    };
    return calls;
}
} // namespace

TEST_F(SettingsSaveNoticeTest, aFullDiskIsToldOnceOnTheInterfaceThreadPerRunOfFailures) {
    test::TempDir dir;
    std::ofstream(dir / "defaults.json") << "{\"settings.hasCompletedOnboarding\": true}";
    std::atomic<bool> full{true};
    UserDefaults::Options options;
    options.fileCalls = diskThatFills(full);
    options.coalescing = std::chrono::milliseconds(1);
    UserDefaults defaults(dir / "defaults.json", options);
    std::vector<std::string> shown;
    bool offThread = false;
    const auto main = std::this_thread::get_id();
    auto notice = std::make_unique<SettingsSaveNotice>(defaults, [&](const std::string& message) {
        offThread = offThread || std::this_thread::get_id() != main;
        shown.push_back(message);
    });

    // The writer thread meets the full disk, again and again.
    for (int i = 0; i < 5; ++i) {
        defaults.set(i, "settings.round");
        ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }, std::chrono::seconds(5)));
    }
    EXPECT_FALSE(defaults.flush());
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), 1u) << "one run of failures, one notice";
    EXPECT_FALSE(offThread);
    EXPECT_EQ(shown[0],
              "设置未能保存：磁盘空间不足。更改在本次运行中仍有效，下次更改或退出时会再试。");
    EXPECT_TRUE(UserDefaults(dir / "defaults.json").boolValue("settings.hasCompletedOnboarding"))
        << "the file on disk stays as it was";

    // As the user sees it without a tray: a notice beside the pointer.
    app::TrayNotices notices;
    notices.show(shown[0]);
    app::ScreenNotice* onScreen = app::ScreenNotice::current();
    ASSERT_NE(onScreen, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return onScreen->isVisible(); }));
    EXPECT_TRUE(test::saveCapture(*onScreen, "settings-save-notice.png"));
    // It uses the width it may take before it wraps: two lines, not a narrow column.
    EXPECT_EQ(onScreen->width(), app::ScreenNotice::widthCap);
    EXPECT_LE(onScreen->height(), 2 * onScreen->fontMetrics().lineSpacing() + 24);
    onScreen->close();

    full = false;
    ASSERT_TRUE(defaults.flush());
    full = true;
    defaults.set(9, "settings.round");
    ASSERT_TRUE(pumpUntil([&] { return shown.size() == 2; }, std::chrono::seconds(5)))
        << "a new run of failures after a save that landed is told again";

    // Gone: a failure after that reaches nothing.
    notice.reset();
    full = false;
    ASSERT_TRUE(defaults.flush());
    full = true;
    defaults.set(10, "settings.round");
    EXPECT_FALSE(defaults.flush());
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 2u);
    full = false;
}

TEST_F(SettingsSaveNoticeTest, theWordingSaysWhatHappenedAndWhatItMeans) {
    EXPECT_EQ(SettingsSaveNotice::wording({"写入文件失败：Disk quota exceeded", EDQUOT}),
              "设置未能保存：磁盘空间不足。更改在本次运行中仍有效，下次更改或退出时会再试。");
    EXPECT_EQ(
        SettingsSaveNotice::wording({"链接指向的不是普通文件：Invalid argument", EINVAL}),
        "设置未能保存：链接指向的不是普通文件。更改在本次运行中仍有效，下次更改或退出时会再试。");
    EXPECT_EQ(SettingsSaveNotice::wording({"无法创建临时文件：Read-only file system", EROFS}),
              "设置未能保存：文件系统只读。更改在本次运行中仍有效，下次更改或退出时会再试。");
    EXPECT_EQ(
        SettingsSaveNotice::wording({"用户设置文件无法使用，也无法移到一旁", 0}),
        "设置未能保存：用户设置文件无法使用，也无法移到一旁。更改只在本次运行中有效，详见日志。");
}
