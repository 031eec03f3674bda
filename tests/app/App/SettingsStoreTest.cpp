// The settings bridge over a real defaults file, the shared privacy guard and network session,
// the real clipboard monitor, the application palette and the autostart folder.
#include "tests/support/MemoryLogSink.hpp"

#include "app/App/Appearance.hpp"
#include "app/App/SettingsStore.hpp"
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/LoginItemManager.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include "tests/app/Platform/X11TestClient.hpp"

#include <QSignalSpy>
#include <QStyle>

#include <fstream>

using namespace quillora;
using app::SettingsStore;
namespace fs = std::filesystem;

namespace {

// The privacy guard and the application palette belong to the whole process, so TearDown puts both
// back after each test. The members are declared in order of need: the folder first, then the
// environment and the defaults file inside it, then the settings over those defaults, and the
// monitor over its clipboard. They are destroyed in the reverse order.
class SettingsStoreTest : public test::DisplayTestSuite {
protected:
    void TearDown() override {
        PrivacyGuard::shared().setPrivacyMode(false);
        QApplication::setPalette(QPalette());
    }
    // Hands the store pointers to the fixture's own members and to the shared guard. Each test
    // makes its store as a local, so the store is gone before the members it points to.
    SettingsStore::Dependencies dependencies() {
        return {&settings, &PrivacyGuard::shared(), &appearance, &monitor};
    }

    test::TempDir dir;
    // Takes its value from dir, so it must be declared after it. It moves the autostart folder
    // into the temporary folder, which keeps the login tests away from the user's real entry.
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    platform::SystemClipboard clipboard;
    app::ClipboardMonitor monitor{clipboard};
    app::AppearanceController appearance;
};

} // namespace

TEST_F(SettingsStoreTest, eachChangeIsWrittenThenAppliedToTheRunningProgram) {
    SettingsStore store(dependencies());
    // A spy counts only what is emitted after it is made, so it comes before the first change.
    QSignalSpy privacy(&store, &SettingsStore::privacyModeChanged);

    // Privacy mode: the one session refuses a request to a listener that sees nothing.
    test::LoopbackServer server;
    store.setPrivacyMode(true);
    EXPECT_TRUE(settings.privacyMode());
    EXPECT_TRUE(PrivacyGuard::shared().isPrivacyMode());
    // The listener is up and its address is valid, so the throw together with a request count of
    // zero shows that the request was stopped before it reached the server.
    EXPECT_THROW(NetworkService::session().data(HTTPRequest::get(server.url("/x"))), DomainError);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(privacy.count(), 1);

    store.setClipboardMonitoring(true);
    EXPECT_TRUE(settings.clipboardMonitoring());
    EXPECT_TRUE(monitor.isRunning());
    store.setClipboardMonitoring(false);
    EXPECT_FALSE(monitor.isRunning());

    store.setAppearance(AppSettings::Appearance::dark);
    EXPECT_EQ(settings.appearance(), AppSettings::Appearance::dark);
    // Lightness runs from 0 to 255. Dark must fall below 100 and light rise above 180, so a
    // palette in between passes neither check.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    store.setAppearance(AppSettings::Appearance::light);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 180);
    // No desktop colour scheme here: the system appearance is light.
    store.setAppearance(AppSettings::Appearance::system);
    EXPECT_FALSE(appearance.isDark());
    EXPECT_TRUE(app::Appearance::isProgramStyle(QApplication::style()));

    store.setSourceLanguage("en");
    store.setTargetLanguage("ja");
    store.setConfirmBeforeCloud(false);
    // A second AppSettings over the same defaults finds the three values only if the store passed
    // them on to the defaults instead of just keeping them itself.
    const AppSettings reread(defaults);
    EXPECT_EQ(reread.sourceLanguage(), "en");
    EXPECT_EQ(reread.targetLanguage(), "ja");
    EXPECT_FALSE(reread.confirmBeforeCloud());
}

TEST_F(SettingsStoreTest, launchAtLoginWritesAndRemovesTheAutostartFile) {
    SettingsStore store(dependencies());
    EXPECT_FALSE(store.launchAtLogin());
    const fs::path file = app::LoginItemManager::autostartFile();
    // An assertion, not an expectation: if the path lay outside the temporary folder, the test
    // must stop before it writes or removes anything there.
    ASSERT_EQ(file, dir / "config/autostart/quillora.desktop");

    store.setLaunchAtLogin(true);
    EXPECT_TRUE(store.launchAtLogin());
    ASSERT_TRUE(fs::exists(file));
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "[Desktop Entry]");

    store.setLaunchAtLogin(false);
    EXPECT_FALSE(store.launchAtLogin());
    EXPECT_FALSE(fs::exists(file));

    // Made or removed behind the store's back, the file is what a refresh shows.
    ASSERT_TRUE(app::LoginItemManager::setEnabled(true));
    // Made after the file was written directly, so the one signal counted below comes from the
    // refresh.
    QSignalSpy changed(&store, &SettingsStore::launchAtLoginChanged);
    store.refreshFromSettings();
    EXPECT_TRUE(store.launchAtLogin());
    ASSERT_EQ(changed.count(), 1);
}

TEST_F(SettingsStoreTest, aRefusedLaunchAtLoginSnapsBackOnceAndSaysSo) {
    // A file where the autostart folder should be: the entry cannot be written.
    fs::create_directories(dir / "config");
    // The unnamed stream closes at the end of the statement, which leaves a plain file where a
    // folder of that name is needed.
    std::ofstream(dir / "config/autostart") << "in the way";
    SettingsStore store(dependencies());
    QSignalSpy changed(&store, &SettingsStore::launchAtLoginChanged);
    QSignalSpy failed(&store, &SettingsStore::launchAtLoginFailed);
    test::ScopedLogCapture log;

    store.setLaunchAtLogin(true);
    EXPECT_FALSE(store.launchAtLogin());
    ASSERT_EQ(changed.count(), 1);
    // The value was false before and after the call, yet the signal is still sent, carrying false,
    // so that a switch the user has just flipped goes back.
    EXPECT_FALSE(changed.front().front().toBool()) << "the switch shows what is true";
    EXPECT_EQ(failed.count(), 1);
    const std::string text = log.sink().allText();
    const std::string line = "开机自启设置失败";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The second search starts one character after the first hit, so finding nothing means the
    // line was logged exactly once.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "one attempt only";
}

TEST_F(SettingsStoreTest, writesMadeElsewhereAreAnnouncedButNeverWrittenOrAppliedAgain) {
    SettingsStore store(dependencies());
    QSignalSpy privacy(&store, &SettingsStore::privacyModeChanged);
    QSignalSpy confirm(&store, &SettingsStore::confirmBeforeCloudChanged);
    QSignalSpy appearanceSpy(&store, &SettingsStore::appearanceChanged);
    int writes = 0;
    // Counts writes from here on. The three direct settings calls below account for three, so a
    // higher count would mean that the store had written a value back.
    auto counting = defaults.observe({}, [&](const std::string&) { ++writes; });

    // The tray's privacy mode writes the setting and switches the guard itself.
    settings.setPrivacyMode(true);
    ASSERT_EQ(privacy.count(), 1);
    EXPECT_TRUE(store.privacyMode());
    EXPECT_FALSE(PrivacyGuard::shared().isPrivacyMode()) << "the store did not switch it";
    // The consent dialog's "不再提醒".
    settings.setConfirmBeforeCloud(false);
    ASSERT_EQ(confirm.count(), 1);
    EXPECT_FALSE(store.confirmBeforeCloud());
    settings.setAppearance(AppSettings::Appearance::dark);
    EXPECT_EQ(appearanceSpy.count(), 1);
    EXPECT_FALSE(appearance.isDark()) << "announced, not applied";
    EXPECT_EQ(writes, 3) << "nothing was written back";

    // The same value again is no change.
    settings.setPrivacyMode(true);
    EXPECT_EQ(privacy.count(), 1);
    store.setPrivacyMode(true);
    // The total covers both repeated calls above: together they take it from 3 to 4, while the
    // privacy signal stays at one.
    EXPECT_EQ(writes, 4);

    // A write from another thread reaches the interface thread.
    ScopedMainThread interfaceThread(std::make_shared<app::QtMainThreadDispatcher>(app_.get()));
    // The dispatcher above has to be in place before this thread writes, since it carries the
    // announcement over to the interface thread.
    std::thread writer([&] { settings.setPrivacyMode(false); });
    writer.join();
    // After the join the write is done, but its announcement still waits for the event loop, hence
    // the pumping. The count of 2 is the first direct write plus this one.
    EXPECT_TRUE(test::pumpUntil([&] { return privacy.count() == 2; }));
    EXPECT_FALSE(store.privacyMode());
}
