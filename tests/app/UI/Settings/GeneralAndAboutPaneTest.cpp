// The general and about panes inside the program's container: each switch writes its
// setting and its effect is real (the autostart file, the palette, the clipboard monitor).
#include "app/App/Appearance.hpp"
#include "app/App/SettingsStore.hpp"
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/LoginItemManager.hpp"
#include "app/UI/Components/SettingHelpButton.hpp"
#include "app/UI/Settings/AboutSettingsView.hpp"
#include "app/UI/Settings/GeneralSettingsView.hpp"
#include "tests/app/Platform/UrlCatcher.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <fstream>

using namespace quillora;
using app::GeneralSettingsView;
using app::SettingsPage;
using quillora::test::pumpUntil;
namespace fs = std::filesystem;

namespace {

// Drives the general and about panes as live widgets inside a real container and checks what their
// controls change outside them: stored settings, a file on disk, the palette, the links opened.
// The shared fixture supplies dir, defaults and container. A test that needs a special starting
// state puts it in place before makeContainer(), and then openPane() builds the page from that
// state. Results of click() are checked straight away, while anything that depends on a window
// being on screen is waited for with pumpUntil.
class GeneralPaneTest : public test::ContainerTest {};

// Asks for the application-wide palette afresh at each call, so a check made after a switch sees
// the theme then in force.
QColor windowColour() {
    return QApplication::palette().color(QPalette::Window);
}

} // namespace

TEST_F(GeneralPaneTest, eachSwitchWritesItsSettingAndTakesEffect) {
    makeContainer();
    auto* pane = openPane<GeneralSettingsView>(SettingsPage::general);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->storageWarning(), nullptr);
    EXPECT_FALSE(pane->launchAtLoginBox()->isChecked());

    pane->launchAtLoginBox()->click();
    const fs::path autostart = app::LoginItemManager::autostartFile();
    // The entry has to land under the test's own directory; anywhere else, the click would have
    // changed the login setup of whoever runs the test.
    EXPECT_EQ(autostart, dir / "config/autostart/quillora.desktop");
    EXPECT_TRUE(fs::exists(autostart));
    EXPECT_TRUE(pane->launchAtLoginBox()->isChecked());
    pane->launchAtLoginBox()->click();
    EXPECT_FALSE(fs::exists(autostart));

    pane->clipboardBox()->click();
    EXPECT_TRUE(container->settings().clipboardMonitoring());
    EXPECT_TRUE(container->clipboardMonitor().isRunning());

    pane->appearanceButton(AppSettings::Appearance::dark)->click();
    EXPECT_EQ(container->settings().appearance(), AppSettings::Appearance::dark);
    // Lightness runs from 0 to 255. Dark must fall below 100 and light above 180, so a palette
    // that never changed cannot pass both checks.
    EXPECT_LT(windowColour().lightness(), 100);
    test::capture(container->settingsWindow().window(), "settings-general-dark");
    pane->appearanceButton(AppSettings::Appearance::light)->click();
    EXPECT_GT(windowColour().lightness(), 180);
    EXPECT_TRUE(pane->appearanceButton(AppSettings::Appearance::light)->isChecked());

    // The pickers answer the keyboard as the user would use them.
    pane->sourcePicker()->setFocus();
    // Down on a closed combo box selects the next entry, so this check rests on the starting
    // selection as well as on the order of the entries.
    QTest::keyClick(pane->sourcePicker(), Qt::Key_Down); // 自动检测 → 简体中文
    EXPECT_EQ(container->settings().sourceLanguage(), "zh-Hans");
    pane->targetPicker()->setFocus();
    QTest::keyClick(pane->targetPicker(), Qt::Key_Down); // 简体中文 → 繁体中文
    EXPECT_EQ(container->settings().targetLanguage(), "zh-Hant");
    EXPECT_EQ(pane->targetPicker()->count(), 9);
    // Detection is a choice for the source only; findData gives -1 when no entry carries the
    // value.
    EXPECT_EQ(pane->targetPicker()->findData(QStringLiteral("auto")), -1);
    EXPECT_EQ(pane->sourcePicker()->itemText(0), QString::fromUtf8("自动检测"));

    // Values set from elsewhere show at once and are not written back.
    int writes = 0;
    auto counting = defaults.observe({}, [&](const std::string&) { ++writes; });
    container->settings().setClipboardMonitoring(false);
    EXPECT_FALSE(pane->clipboardBox()->isChecked());
    // The setter accounts for the one write. A box that stored its value again on being updated
    // could add a second.
    EXPECT_EQ(writes, 1);
    test::capture(container->settingsWindow().window(), "settings-general");
}

TEST_F(GeneralPaneTest, failedStoresComeFirstAndAnUnknownLanguageStaysUnselectedAndUnwritten) {
    // A directory standing where the database file belongs keeps the history store from opening.
    fs::create_directories(app::AppContainer::appSupportFile("history.sqlite"));
    // Written through a temporary over the same defaults before the container exists, so the pane
    // already meets the unknown code when it is built.
    AppSettings(defaults).setSourceLanguage("xx");
    makeContainer();
    auto* pane = openPane<GeneralSettingsView>(SettingsPage::general);
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->storageWarning(), nullptr);
    const QList<QLabel*> labels = pane->storageWarning()->findChildren<QLabel*>();
    QStringList texts;
    // Labels without text are skipped, so the two expected are the heading and one line for the
    // history store.
    for (QLabel* label : labels)
        if (!label->text().isEmpty()) texts << label->text();
    ASSERT_EQ(texts.size(), 2) << texts.join('|').toStdString();
    EXPECT_TRUE(texts[0].startsWith(QString::fromUtf8("本地存储异常")));
    EXPECT_TRUE(texts[1].startsWith(QString::fromUtf8("历史记录（")));
    EXPECT_EQ(pane->sourcePicker()->currentIndex(), -1);
    // Read from the raw defaults, so a pane that replaced the unknown code with one it knows while
    // opening would be caught.
    EXPECT_EQ(*defaults.string("settings.sourceLanguage"), "xx");
    test::capture(container->settingsWindow().window(), "settings-general-storage-fault");
}

TEST_F(GeneralPaneTest, aRefusedLaunchAtLoginLeavesTheSwitchOffWithAReason) {
    fs::create_directories(dir / "config");
    // A plain file takes the name the autostart folder needs, so no entry can be created beneath
    // it. The config directory must exist first, or this stream would fail to open and leave
    // nothing in the way.
    std::ofstream(dir / "config/autostart") << "in the way";
    makeContainer();
    auto* pane = openPane<GeneralSettingsView>(SettingsPage::general);
    ASSERT_NE(pane, nullptr);
    pane->launchAtLoginBox()->click();
    // The click itself ticks the box, so finding it clear means the pane took the tick back after
    // the refusal.
    EXPECT_FALSE(pane->launchAtLoginBox()->isChecked());
    EXPECT_FALSE(pane->launchAtLoginProblem()->isHidden());
}

TEST_F(GeneralPaneTest, theHelpButtonOpensItsPopoverAndAClickOutsideClosesIt) {
    makeContainer();
    auto* pane = openPane<GeneralSettingsView>(SettingsPage::general);
    ASSERT_NE(pane, nullptr);
    // The pointer clicks at screen coordinates, so the pane has to be showing before a position is
    // mapped.
    ASSERT_TRUE(pumpUntil([&] { return pane->isVisible(); }));
    app::SettingHelpButton* help = pane->clipboardHelp();
    EXPECT_EQ(help->toolTip(), QString::fromUtf8("使用说明"));
    test::XTestPointer pointer;
    const QPoint centre = help->mapToGlobal(help->rect().center());
    pointer.click(centre.x(), centre.y());
    ASSERT_TRUE(pumpUntil([&] { return help->isShowing(); }));
    QFrame* popover = help->popover();
    EXPECT_EQ(popover->width(), app::SettingHelpButton::popoverWidth);
    QStringList texts;
    for (QLabel* label : popover->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_EQ(texts.first(), QString::fromUtf8("剪贴板自动翻译"));
    EXPECT_EQ(texts.count(QStringLiteral("•")), 4);
    // Long lines wrap inside the width: the popover is taller than four single lines.
    EXPECT_GT(popover->height(), 5 * help->fontMetrics().height() + 28);
    test::capture(popover, "settings-general-help");

    // A click elsewhere in the window closes it and changes nothing there.
    const QPoint box = pane->launchAtLoginBox()->mapToGlobal(QPoint(6, 6));
    pointer.click(box.x(), box.y());
    EXPECT_TRUE(pumpUntil([&] { return !help->isShowing(); }));
    // A second click on the button while it is open closes it too.
    pointer.click(centre.x(), centre.y());
    ASSERT_TRUE(pumpUntil([&] { return help->isShowing(); }));
    pointer.click(centre.x(), centre.y());
    EXPECT_TRUE(pumpUntil([&] { return !help->isShowing(); }));
    // The condition is never true, so this runs events for the full 200 ms and gives a late
    // reopening time to show.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(help->isShowing()) << "the closing click did not open it again";
}

namespace {
class AboutPaneTest : public test::ContainerTest {};
} // namespace

TEST_F(AboutPaneTest, showsTheBuildsVersionAndOpensTheGuideAndTheFeedbackSection) {
    EXPECT_EQ(app::AboutSettingsView::versionText(std::nullopt, std::nullopt),
              QString::fromUtf8("版本 0.1.0 (Build 1)"));
    // Empty strings fall back to the same defaults as missing values.
    EXPECT_EQ(app::AboutSettingsView::versionText(QString(), QString()),
              QString::fromUtf8("版本 0.1.0 (Build 1)"));
    EXPECT_EQ(app::AboutSettingsView::versionText(QStringLiteral("2.3.4"), QStringLiteral("57")),
              QString::fromUtf8("版本 2.3.4 (Build 57)"));

    // Set before the pane is built, since its label shows this version; the build number still
    // falls back to 1.
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));
    makeContainer();
    auto* pane = openPane<app::AboutSettingsView>(SettingsPage::about);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->versionLabel()->text(),
              QString::fromUtf8("版本 " QUILLORA_VERSION " (Build 1)"));
    test::UrlCatcher links;
    // Takes over https links within this process, so the clicks are recorded instead of opening a
    // browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
    ASSERT_TRUE(pumpUntil([&] { return pane->guideLink()->isVisible(); }));
    // The order matters, because the recorded addresses are compared as a sequence.
    for (QLabel* link : {pane->guideLink(), pane->feedbackLink()})
        QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(links.opened,
              (std::vector<QString>{
                  QStringLiteral("https://quillora.app/?v=" QUILLORA_VERSION),
                  QStringLiteral("https://quillora.app/?v=" QUILLORA_VERSION "#feedback")}));
    test::capture(container->settingsWindow().window(), "settings-about");
    // Visited only for its picture; nothing is asserted about this page.
    openPane<QWidget>(SettingsPage::services);
    test::capture(container->settingsWindow().window(), "settings-services");
}
