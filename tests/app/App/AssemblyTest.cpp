// The whole program as a user meets it: the built binary on a private profile, under an X
// server with a tray host. Every tray command is chosen from the tray icon's own menu, every
// hot-key action is typed as keys by another client, every bus command is called; whatever it
// reaches must be there, so its log may say "尚未提供" only for the features listed below.

#include "app/App/DBusCommands.hpp"
#include "app/App/SingleInstance.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"
#include "platform/x11/X11Keymap.hpp"
#include "tests/app/App/RunningProgram.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/X11Probe.hpp"
#include "tests/support/TempDir.hpp"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyleHints>

#include <X11/keysym.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>

using namespace quillora;
using namespace std::chrono_literals;
using app::StatusItemController;
using test::RunningProgram;
namespace X11Probe = test::X11Probe;

namespace {

// Entries whose feature is not part of the program yet: they announce "尚未提供：<name>". Each
// name must still announce (the test says when one no longer does, so that it leaves this
// list the day its window lands); any other announcement fails the test.
const std::set<std::string> featuresStillToCome = {
    // none left: every feature is part of the program
};

// Image translation on this profile, which has no local model and no cloud service: it says in
// a box what it needs (the box holds the program's input until the user closes it).
constexpr const char* imageTranslationAction = "imageTranslate";
constexpr const char* noEngineLine = "原图翻译（Beta）需要本地大模型或已启用的云端引擎";

// Generous: the machine may be busy with other builds and tests.
constexpr auto stepTimeout = 30s;

// Commands that first ask for a screen region: a full-screen overlay the user leaves with
// Escape.
const std::set<std::string> regionCommands = {"screenshot", "translateScreenshot",
                                              "silentScreenshotOCR"};

std::vector<X11Probe::ClientWindow> programWindows() {
    return X11Probe::windowsOfClass("quillora");
}

// The program's icon as the tray host shows it: its window, embedded into the host's.
std::optional<QRect> trayIcon() {
    for (const auto& w : programWindows())
        if (w.viewable && !w.topLevel && w.geometry.width() <= 64 && w.geometry.height() <= 64)
            return w.geometry;
    return std::nullopt;
}

// The tray menu: a window of the program that pops up at the pointer, by the icon.
std::optional<std::uint32_t> menuAt(const QPoint& pointer) {
    for (const auto& w : programWindows())
        if (w.viewable && w.topLevel && w.geometry.adjusted(-8, -8, 8, 8).contains(pointer))
            return w.id;
    return std::nullopt;
}

// The program's shown windows, for a failure message.
std::string describeWindows() {
    std::string out;
    for (const auto& w : programWindows()) {
        if (!w.viewable) continue;
        const QRect g = w.geometry;
        out += "\n  " + std::to_string(w.id) + (w.topLevel ? "" : " (embedded)") + " at " +
               std::to_string(g.x()) + "," + std::to_string(g.y()) + " " +
               std::to_string(g.width()) + "×" + std::to_string(g.height());
    }
    return out;
}

bool regionOverlayShown() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const auto& w : programWindows())
        if (w.viewable && w.topLevel && w.geometry.contains(screen)) return true;
    return false;
}

// Waits, turning nothing but time, until `done()`; true when it came before the deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = stepTimeout) {
    return test::pumpUntil(done, timeout);
}

// The keys a user presses for a hot key, modifiers first.
std::vector<std::uint32_t> keysOf(const KeyCombo& combo) {
    std::vector<std::uint32_t> keys;
    if (combo.modifiers.contains(ModifierFlags::command)) keys.push_back(XK_Control_L);
    if (combo.modifiers.contains(ModifierFlags::option)) keys.push_back(XK_Alt_L);
    if (combo.modifiers.contains(ModifierFlags::control)) keys.push_back(XK_Super_L);
    if (combo.modifiers.contains(ModifierFlags::shift)) keys.push_back(XK_Shift_L);
    keys.push_back(platform::X11Keymap::keysym(combo.keyCode).value_or(0));
    return keys;
}

// The items of the tray menu a keyboard can reach, in menu order, as the program builds them.
std::vector<QAction*> reachableItems(const QMenu& menu) {
    std::vector<QAction*> items;
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->isVisible() && action->isEnabled())
            items.push_back(action);
    return items;
}

// "尚未提供：<name>" lines of the log, by name.
std::multiset<std::string> announcedUnavailable(const std::string& log) {
    std::multiset<std::string> names;
    const std::string marker = "尚未提供：";
    for (std::size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        names.insert(log.substr(start, log.find('\n', start) - start));
    }
    return names;
}

class AssemblyTest : public test::SessionBusTestSuite {
protected:
    // A profile past its first start, with a hot key for every action (three have none built
    // in), so that each can be typed.
    void prepareProfile() {
        const auto config = home.path() / "config" / "quillora";
        std::filesystem::create_directories(config);
        UserDefaults defaults(config / "defaults.json");
        AppSettings settings(defaults);
        settings.setHasCompletedOnboarding(true);
        const ModifierFlags ctrlAlt{ModifierFlags::command, ModifierFlags::option};
        const std::pair<HotkeyAction, std::uint32_t> extra[] = {
            {HotkeyAction::ocrFinderImage, XK_f},
            {HotkeyAction::openReader, XK_r},
            {HotkeyAction::speakSelection, XK_t},
        };
        for (const auto& [action, keysym] : extra)
            settings.setHotkey(KeyCombo{*platform::X11Keymap::keyCode(keysym), ctrlAlt}, action);
        hotkeys = settings.currentHotkeys();
    }

    // Leaves a region overlay the step opened (or one still up from before) with Escape.
    void leaveRegionOverlay(bool expected, const std::string& step) {
        if (expected) {
            EXPECT_TRUE(waitFor(regionOverlayShown)) << step << ": no region overlay\n"
                                                     << program->log;
        }
        // Escape again when one typed the moment the overlay appeared went unheard (the overlay's
        // own tests cover its keys; here it only has to go).
        const auto deadline = std::chrono::steady_clock::now() + stepTimeout;
        while (regionOverlayShown() && std::chrono::steady_clock::now() < deadline) {
            keyboard.tapKey(XK_Escape);
            waitFor([] { return !regionOverlayShown(); }, 3s);
        }
        EXPECT_FALSE(regionOverlayShown()) << step << ": the overlay stays after Escape";
    }

    // After image translation's command: its box saying what it needs appears, and Escape
    // closes it.
    void leaveNoEngineAlert(const std::vector<std::uint32_t>& before, std::size_t mark) {
        expectLogged(noEngineLine, mark);
        const auto box = [&]() -> std::optional<std::uint32_t> {
            for (const auto& w : programWindows())
                if (w.viewable && w.topLevel &&
                    std::find(before.begin(), before.end(), w.id) == before.end())
                    return w.id;
            return std::nullopt;
        };
        EXPECT_TRUE(waitFor([&] { return box().has_value(); }))
            << "no box says what image translation needs:" << describeWindows();
        const auto deadline = std::chrono::steady_clock::now() + stepTimeout;
        while (box() && std::chrono::steady_clock::now() < deadline) {
            keyboard.tapKey(XK_Escape);
            waitFor([&] { return !box(); }, 3s);
        }
        EXPECT_FALSE(box()) << "the box stays after Escape:" << describeWindows();
    }
    // The program's shown top-level windows now.
    static std::vector<std::uint32_t> shownTopLevels() {
        std::vector<std::uint32_t> ids;
        for (const auto& w : programWindows())
            if (w.viewable && w.topLevel) ids.push_back(w.id);
        return ids;
    }

    // Waits for `line` in what the program logs from `mark` on.
    void expectLogged(const std::string& line, std::size_t mark) {
        EXPECT_TRUE(program->waitForLog(line, stepTimeout, mark)) << "missing: " << line << "\n"
                                                                  << program->log.substr(mark);
    }

    void callOverBus(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(app::SingleInstance::serviceName),
            QString::fromLatin1(app::SingleInstance::objectPath),
            QString::fromLatin1(app::DBusCommands::interfaceName), method);
        call.setArguments(arguments);
        lastReply = bus().call(call, QDBus::Block, 60'000);
    }

    // A connection of the test's own, as another program would have, closed with the test:
    // the process-wide session connection belongs to the suites that serve commands in-process.
    QDBusConnection bus() {
        if (!busOpen) {
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName);
            busOpen = true;
        }
        return QDBusConnection(busName);
    }
    void TearDown() override {
        if (busOpen) QDBusConnection::disconnectFromBus(busName);
    }

    const QString busName = QStringLiteral("quillora-assembly-test");
    bool busOpen = false;
    test::TempDir home;
    HotkeyMap hotkeys;
    std::optional<RunningProgram> program;
    test::XTestPointer keyboard; // Escape and the menu's keys, as typed on the keyboard
    QDBusMessage lastReply;
};

TEST_F(AssemblyTest, everyTrayCommandHotKeyAndBusCommandReachesAFeatureThatIsThere) {
    prepareProfile();
    program.emplace(home.path());
    // A browser that only notes the address it was asked to show.
    const auto browserLog = home.path() / "browser.log";
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\necho \"$@\" >> '" << browserLog.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    program->setEnvironment("PATH", QString::fromStdString(bin.string()) + ":" +
                                        qEnvironmentVariable("PATH"));
    program->start();
    ASSERT_TRUE(program->waitForLog("Quillora 启动", stepTimeout)) << program->log;
    EXPECT_EQ(program->log.find("注册快捷键失败"), std::string::npos) << program->log;

    // Every hot-key action, typed by another client.
    test::X11TestClient typist;
    ASSERT_EQ(hotkeys.size(), allHotkeyActions.size());
    for (HotkeyAction action : allHotkeyActions) {
        const std::string name(toRaw(action));
        SCOPED_TRACE("hot key " + name);
        leaveRegionOverlay(false, name);
        const std::size_t mark = program->log.size();
        const std::vector<std::uint32_t> before = shownTopLevels();
        typist.typeKeys(keysOf(hotkeys.at(action)));
        expectLogged("快捷键触发：" + name, mark);
        leaveRegionOverlay(regionCommands.contains(name), name);
        if (name == imageTranslationAction) leaveNoEngineAlert(before, mark);
    }

    // Every tray command, chosen from the tray icon's menu with the keyboard. The weekly
    // privacy report holds the program's input until it is closed, so it comes last.
    StatusItemController menuModel; // the same menu the program builds, to know its order
    const std::vector<QAction*> items = reachableItems(*menuModel.menu());
    std::vector<StatusItemController::Command> commands(StatusItemController::allCommands.begin(),
                                                        StatusItemController::allCommands.end());
    std::stable_partition(commands.begin(), commands.end(),
                          [](auto c) { return c != StatusItemController::Command::privacyReport; });
    ASSERT_TRUE(waitFor([] { return trayIcon().has_value(); })) << "no tray icon";
    std::chrono::steady_clock::time_point lastTrayClick;
    for (StatusItemController::Command command : commands) {
        const std::string name(app::toRaw(command));
        SCOPED_TRACE("tray " + name);
        const auto position = std::find(items.begin(), items.end(), menuModel.commandItem(command));
        ASSERT_NE(position, items.end());
        leaveRegionOverlay(false, name);
        const std::size_t mark = program->log.size();
        const QRect icon = *trayIcon();
        // A notice bubble of the step before sits over the icon for a few seconds.
        ASSERT_TRUE(waitFor([&] { return !menuAt(icon.center()); }))
            << "a window stays over the tray icon: " << describeWindows();
        // A second press within the double-click time is a double click, which opens no menu:
        // the user's next click on the icon comes later.
        const auto notDoubleClick =
            lastTrayClick + std::chrono::milliseconds(
                                QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        test::pumpUntil([&] { return std::chrono::steady_clock::now() > notDoubleClick; }, 2s);
        keyboard.click(icon.center().x(), icon.center().y(), 3);
        lastTrayClick = std::chrono::steady_clock::now();
        std::optional<std::uint32_t> menu;
        ASSERT_TRUE(waitFor([&] { return (menu = menuAt(icon.center())).has_value(); }))
            << "the tray menu did not open:" << describeWindows() << "\n"
            << program->log.substr(mark);
        // Away from the menu, so that no item is under the pointer: the keys alone choose.
        keyboard.moveTo(icon.center().x() - 600, icon.center().y() + 600);
        for (auto i = items.begin(); i <= position; ++i)
            keyboard.tapKey(XK_Down);
        keyboard.tapKey(XK_Return);
        expectLogged("菜单命令：" + name, mark);
        EXPECT_TRUE(waitFor([&] { return !X11Probe::isViewable(*menu); })) << "the menu stays open";
        leaveRegionOverlay(regionCommands.contains(name), name);
    }
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(browserLog); }))
        << "使用说明与反馈 opened no browser";

    // Every bus command, with the line the program logs when it carries it out; the program's
    // input may still be held by the report, the bus is not.
    std::vector<std::pair<std::string, std::string>> busCommands;
    for (StatusItemController::Command command : StatusItemController::allCommands)
        busCommands.emplace_back(app::toRaw(command), "菜单命令：");
    for (HotkeyAction action : allHotkeyActions)
        busCommands.emplace_back(toRaw(action), "快捷键触发：");
    for (const auto& [name, carriedOut] : busCommands) {
        SCOPED_TRACE("bus " + name);
        const std::size_t mark = program->log.size();
        const std::vector<std::uint32_t> before = shownTopLevels();
        callOverBus(app::DBusCommands::methodName(name));
        EXPECT_NE(lastReply.type(), QDBusMessage::ErrorMessage)
            << lastReply.errorMessage().toStdString();
        expectLogged(carriedOut + name, mark);
        leaveRegionOverlay(regionCommands.contains(name), name);
        if (name == imageTranslationAction) leaveNoEngineAlert(before, mark);
    }
    {
        const std::size_t mark = program->log.size();
        callOverBus(
            QStringLiteral("TranslateText"),
            {QStringLiteral("hello"), QStringLiteral("default"), QStringLiteral("appDefault")});
        // A translation or its refusal: either way an answer, not silence.
        EXPECT_NE(lastReply.type(), QDBusMessage::InvalidMessage);
        expectLogged("总线命令：translateText", mark);
    }
    callOverBus(QStringLiteral("Quit"));
    int status = -1;
    ASSERT_TRUE(program->finish(status, stepTimeout)) << program->log;
    EXPECT_EQ(status, 0) << program->log;
    EXPECT_NE(program->log.find("Quillora 退出"), std::string::npos);

    // Nothing reached says it is missing, except the features still to come; and each of those
    // still says so (remove it from the list once it does not).
    const std::multiset<std::string> announced = announcedUnavailable(program->log);
    for (const std::string& name : std::set<std::string>(announced.begin(), announced.end()))
        EXPECT_TRUE(featuresStillToCome.contains(name))
            << "announced as missing: " << name << " (" << announced.count(name) << " times)";
    for (const std::string& name : featuresStillToCome)
        EXPECT_TRUE(announced.contains(name))
            << name << " no longer announces itself as missing: take it off the list";
}

} // namespace
