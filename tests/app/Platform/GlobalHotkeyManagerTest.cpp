// Log.hpp (through MemoryLogSink.hpp) before any Qt header: Qt defines "emit" as a macro.
#include "tests/support/MemoryLogSink.hpp"

#include "app/Platform/GlobalHotkeyManager.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QGuiApplication>
#include <X11/X.h>
#include <X11/keysym.h>

using namespace quillora;
using quillora::app::GlobalHotkeyManager;
using quillora::test::pumpUntil;
using quillora::test::X11TestClient;

namespace {
class GlobalHotkeyManagerTest : public test::DisplayTestSuite {};

const ModifierFlags ctrlAlt{ModifierFlags::command, ModifierFlags::option};
} // namespace

TEST_F(GlobalHotkeyManagerTest, deliversAPressFromAnotherClientToItsActionAfterTheEvent) {
    GlobalHotkeyManager manager;
    std::vector<HotkeyAction> pressed;
    manager.setHandler([&](HotkeyAction a) { pressed.push_back(a); });
    manager.reload(defaultHotkeyCombos());
    ASSERT_EQ(manager.registeredCount(), 7u) << manager.registrationProblems().size();
    EXPECT_FALSE(manager.unavailableReason());

    X11TestClient typist;
    typist.typeKeys({XK_Alt_L, XK_d});               // Alt+D alone is not the shortcut
    typist.typeKeys({XK_Control_L, XK_Alt_L, XK_d}); // Ctrl+Alt+D is
    typist.typeKeys({XK_Super_L, XK_Alt_L, XK_p});   // Alt+Super+P
    ASSERT_TRUE(pumpUntil([&] { return pressed.size() >= 2; }));
    EXPECT_EQ(pressed,
              (std::vector{HotkeyAction::translateSelection, HotkeyAction::togglePrivacyMode}));
}

TEST_F(GlobalHotkeyManagerTest, reportsACombinationAnotherClientHoldsAsInUse) {
    X11TestClient other;
    ASSERT_TRUE(other.grabKey(XK_s, ControlMask | Mod1Mask));
    test::ScopedLogCapture log;
    GlobalHotkeyManager manager;
    manager.reload(defaultHotkeyCombos());

    EXPECT_EQ(manager.registeredCount(), 6u);
    EXPECT_FALSE(manager.identifier(HotkeyAction::translateScreenshot));
    ASSERT_EQ(manager.registrationProblems().size(), 1u);
    EXPECT_EQ(manager.registrationProblems().at(HotkeyAction::translateScreenshot),
              "快捷键 Ctrl+Alt+S 已被其他程序占用，请换一个组合");
    EXPECT_NE(log.sink().allText().find("注册快捷键失败 translateScreenshot status=10"),
              std::string::npos)
        << log.sink().allText();
    // The failed registration used up its identifier all the same.
    EXPECT_EQ(manager.nextID(), 8u);
}

TEST_F(GlobalHotkeyManagerTest, reloadReplacesEveryRegistrationAndReleasesTheKeys) {
    {
        GlobalHotkeyManager manager;
        std::vector<HotkeyAction> pressed;
        manager.setHandler([&](HotkeyAction a) { pressed.push_back(a); });
        manager.reload(defaultHotkeyCombos());
        const auto firstID = *manager.identifier(HotkeyAction::translateSelection);
        manager.reload(defaultHotkeyCombos());
        EXPECT_EQ(manager.registeredCount(), 7u);
        EXPECT_EQ(manager.nextID(), 15u);
        EXPECT_GE(*manager.identifier(HotkeyAction::translateSelection), 8u);
        // A press of the older set finds nothing.
        manager.handle(firstID);
        EXPECT_TRUE(pressed.empty());

        // Entries without Ctrl, Alt or Super are skipped without a problem.
        manager.reload({{HotkeyAction::openReader, {15, ModifierFlags::shift}},
                        {HotkeyAction::speakSelection, {15, {}}},
                        {HotkeyAction::translateInput, {0, ctrlAlt}}});
        EXPECT_EQ(manager.registeredCount(), 1u);
        EXPECT_TRUE(manager.registrationProblems().empty());
        manager.reload({});
        EXPECT_EQ(manager.registeredCount(), 0u);
        // Released for others at once.
        X11TestClient other;
        EXPECT_TRUE(other.grabKey(XK_a, ControlMask | Mod1Mask));
        manager.reload(defaultHotkeyCombos());
    }
    // Gone with the manager.
    X11TestClient other;
    EXPECT_TRUE(other.grabKey(XK_d, ControlMask | Mod1Mask));
    EXPECT_TRUE(other.grabKey(XK_space, ControlMask | Mod1Mask | Mod2Mask));
}

TEST(GlobalHotkeyManagerWithoutX11, saysSoOnceAndRegistersNothing) {
    int argc = 3;
    char name[] = "app_tests", flag[] = "-platform", platform[] = "offscreen";
    char* argv[] = {name, flag, platform, nullptr};
    QGuiApplication app(argc, argv);
    test::ScopedLogCapture log;
    GlobalHotkeyManager manager;
    manager.reload(defaultHotkeyCombos());
    manager.reload(defaultHotkeyCombos());
    EXPECT_EQ(manager.registeredCount(), 0u);
    ASSERT_TRUE(manager.unavailableReason());
    EXPECT_NE(manager.unavailableReason()->find("Wayland"), std::string::npos);
    const auto records = log.sink().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, *manager.unavailableReason());
}
