// The privacy pane inside the program's container: privacy mode blocks a request to a real
// loopback listener, the pane follows the privacy hot key and the tray while it is open, and
// the self-test is counted by the guard while the listener sees nothing.
#include "app/App/CommandDispatch.hpp"
#include "app/App/SettingsStore.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Settings/PrivacySettingsView.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace quillora;
using app::PrivacySettingsView;
using app::SettingsPage;
using quillora::test::pumpUntil;

namespace {

class PrivacyPaneTest : public test::ContainerTest {
protected:
    bool blockedOnLoopback() {
        try {
            HTTPRequest request = HTTPRequest::get(server.url("/ping"));
            request.timeout = std::chrono::seconds(3);
            NetworkService::session().data(request);
        } catch (const DomainError& error) {
            return error.domain() == PrivacyGuard::errorDomain;
        } catch (...) {
        }
        return false;
    }
    test::LoopbackServer server;
};

} // namespace

TEST_F(PrivacyPaneTest, theSwitchBlocksRequestsAndThePaneFollowsTheHotKeyAndTheTray) {
    server.on("GET", "/ping", test::Reply::text(200, "pong"));
    makeContainer();
    auto* pane = openPane<PrivacySettingsView>(SettingsPage::privacy);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->privacyBox()->isChecked());
    EXPECT_FALSE(pane->selfTestButton()->isEnabled());

    pane->privacyBox()->click();
    EXPECT_TRUE(container->settings().privacyMode());
    EXPECT_TRUE(PrivacyGuard::shared().isPrivacyMode());
    EXPECT_TRUE(pane->selfTestButton()->isEnabled());
    EXPECT_TRUE(blockedOnLoopback());
    EXPECT_EQ(server.requestCount(), 0u);

    // The hot key switches it off behind the pane's back: the pane shows it at once.
    container->commands().handle(HotkeyAction::togglePrivacyMode);
    EXPECT_FALSE(pane->privacyBox()->isChecked());
    EXPECT_TRUE(pumpUntil([&] { return !pane->selfTestButton()->isEnabled(); }));
    EXPECT_FALSE(blockedOnLoopback());
    EXPECT_EQ(server.requestCount(), 1u);

    // The tray's privacy mode, while the pane is open.
    container->statusItem()->modeItem(TranslationMode::privacy)->trigger();
    EXPECT_TRUE(pane->privacyBox()->isChecked());
    EXPECT_TRUE(pumpUntil([&] { return pane->selfTestButton()->isEnabled(); }));
}

TEST_F(PrivacyPaneTest, theSelfTestIsCountedByTheGuardAndTheListenerSeesNothing) {
    makeContainer(server.url("/probe"));
    auto* pane = openPane<PrivacySettingsView>(SettingsPage::privacy);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->blockedLabel()->text(), QString::fromUtf8("已拦截 0"));

    // Off: the button cannot be used, and pressing it anyway sends nothing.
    pane->selfTestButton()->click();
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(pane->blockedLabel()->text(), QString::fromUtf8("已拦截 0"));

    pane->privacyBox()->click();
    PrivacyGuard::shared().recordBlocked(); // an earlier refusal: the test counts from 0
    pane->selfTestButton()->click();
    ASSERT_TRUE(pumpUntil([&] {
        return pane->blockedLabel()->text() == QString::fromUtf8("已拦截 1");
    })) << pane->blockedLabel()->text().toStdString();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(app::tone::toneOf(pane->blockedLabel()), app::tone::Tone::success);
    test::capture(container->settingsWindow().window(), "settings-privacy");

    // Leaving the page and coming back starts the count at 0 again.
    openPane<QWidget>(SettingsPage::general);
    pane = openPane<PrivacySettingsView>(SettingsPage::privacy);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->blockedLabel()->text(), QString::fromUtf8("已拦截 0"));
    EXPECT_EQ(app::tone::toneOf(pane->blockedLabel()), app::tone::Tone::secondary);
}

TEST_F(PrivacyPaneTest, theCloudQuestionSwitchAndTheAccessibilityRowShowWhatIsTrueNow) {
    makeContainer();
    auto* pane = openPane<PrivacySettingsView>(SettingsPage::privacy);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->confirmBox()->isChecked());
    pane->confirmBox()->click();
    EXPECT_FALSE(container->settings().confirmBeforeCloud());
    // The consent dialog's "不再提醒" writes the setting itself.
    container->settings().setConfirmBeforeCloud(true);
    EXPECT_TRUE(pane->confirmBox()->isChecked());

    EXPECT_EQ(pane->accessibilityLabel()->text(),
              QString::fromUtf8("取词可用：X11 会话下读取选中文本无需授权"));
    EXPECT_TRUE(pane->accessibilityReason()->isHidden());
    pane->refreshButton()->click();
    EXPECT_EQ(pane->accessibilityLabel()->text(),
              QString::fromUtf8("取词可用：X11 会话下读取选中文本无需授权"));
}

TEST(AccessibilityStatus, trustedOnlyOnX11WithADisplayAndXTest) {
    using app::PermissionsManager;
    EXPECT_EQ(PermissionsManager::accessibilityStatus("xcb", true, true),
              (app::AccessibilityStatus{true, {}}));
    for (const auto& [platform, open, xtest, mentions] :
         {std::tuple{"wayland", true, true, "Wayland"},
          std::tuple{"offscreen", false, false, "X11"}, std::tuple{"xcb", false, false, "DISPLAY"},
          std::tuple{"xcb", true, false, "XTest"}}) {
        const auto status = PermissionsManager::accessibilityStatus(platform, open, xtest);
        EXPECT_FALSE(status.trusted) << platform;
        EXPECT_NE(status.reason.find(mentions), std::string::npos) << status.reason;
    }
}
