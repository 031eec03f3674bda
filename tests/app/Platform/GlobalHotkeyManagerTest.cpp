// Log.hpp (through MemoryLogSink.hpp) before any Qt header: Qt defines "emit" as a macro.
#include "tests/support/MemoryLogSink.hpp"

#include "app/Platform/GlobalHotkeyManager.hpp"

#include "app/Platform/DesktopSession.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QGuiApplication>
#include <X11/X.h>
#include <X11/keysym.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace quillora;
using quillora::app::GlobalHotkeyManager;
using quillora::test::pumpUntil;
using quillora::test::X11TestClient;

namespace {
// Adds nothing to its base. Tests that build their own QGuiApplication, or need none, use plain
// TEST further down.
class GlobalHotkeyManagerTest : public test::DisplayTestSuite {};

// The command flag plays the part of Ctrl and option that of Alt, so this matches the X mask
// ControlMask | Mod1Mask used in the grabs below.
const ModifierFlags ctrlAlt{ModifierFlags::command, ModifierFlags::option};
} // namespace

TEST_F(GlobalHotkeyManagerTest, deliversAPressFromAnotherClientToItsActionAfterTheEvent) {
    GlobalHotkeyManager manager;
    std::vector<HotkeyAction> pressed;
    manager.setHandler([&](HotkeyAction a) { pressed.push_back(a); });
    manager.reload(defaultHotkeyCombos());
    // Asserted rather than expected, because no typed key could reach an action that failed to
    // register. On failure the message shows how many problems were recorded.
    ASSERT_EQ(manager.registeredCount(), 7u) << manager.registrationProblems().size();
    EXPECT_FALSE(manager.unavailableReason());

    X11TestClient typist;
    typist.typeKeys({XK_Alt_L, XK_d});               // Alt+D alone is not the shortcut
    typist.typeKeys({XK_Control_L, XK_Alt_L, XK_d}); // Ctrl+Alt+D is
    typist.typeKeys({XK_Super_L, XK_Alt_L, XK_p});   // Alt+Super+P
    // Presses come in through the event loop, so it has to run until two have arrived. Had Alt+D
    // counted as well, the list would start with translateSelection twice and the exact comparison
    // below would fail.
    ASSERT_TRUE(pumpUntil([&] { return pressed.size() >= 2; }));
    EXPECT_EQ(pressed,
              (std::vector{HotkeyAction::translateSelection, HotkeyAction::togglePrivacyMode}));
}

TEST_F(GlobalHotkeyManagerTest, reportsACombinationAnotherClientHoldsAsInUse) {
    X11TestClient other;
    // Must come before the manager's reload: X refuses a grab of a key and modifier pair that
    // another client already holds, so whoever asks first wins.
    ASSERT_TRUE(other.grabKey(XK_s, ControlMask | Mod1Mask));
    test::ScopedLogCapture log;
    GlobalHotkeyManager manager;
    manager.reload(defaultHotkeyCombos());

    // One refusal does not stop the rest: of the seven defaults, only the one on S is missing.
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
        // Taken from the first set, so it lies between 1 and 7 and is stale after the next reload.
        const auto firstID = *manager.identifier(HotkeyAction::translateSelection);
        manager.reload(defaultHotkeyCombos());
        EXPECT_EQ(manager.registeredCount(), 7u);
        // Numbering runs on across reloads: the second set takes 8 to 14. Since old numbers are
        // not handed out again, a late press of the old set cannot be mistaken for a new action.
        EXPECT_EQ(manager.nextID(), 15u);
        EXPECT_GE(*manager.identifier(HotkeyAction::translateSelection), 8u);
        // A press of the older set finds nothing.
        manager.handle(firstID);
        EXPECT_TRUE(pressed.empty());

        // Entries without Ctrl, Alt or Super are skipped without a problem.
        manager.reload({{HotkeyAction::openReader, {15, ModifierFlags::shift}},
                        {HotkeyAction::speakSelection, {15, {}}},
                        {HotkeyAction::translateInput, {0, ctrlAlt}}});
        // Of the three entries only translateInput has Ctrl and Alt; the one with Shift alone and
        // the one with no modifiers are passed over.
        EXPECT_EQ(manager.registeredCount(), 1u);
        EXPECT_TRUE(manager.registrationProblems().empty());
        // An empty set is valid and simply drops whatever was registered.
        manager.reload({});
        EXPECT_EQ(manager.registeredCount(), 0u);
        // Released for others at once.
        X11TestClient other;
        EXPECT_TRUE(other.grabKey(XK_a, ControlMask | Mod1Mask));
        // Takes the keys again so that the destructor has something to release; after the empty
        // reload the checks below would pass without it.
        manager.reload(defaultHotkeyCombos());
    }
    // Gone with the manager.
    X11TestClient other;
    EXPECT_TRUE(other.grabKey(XK_d, ControlMask | Mod1Mask));
    // A grab matches its modifiers exactly, so the combination with Mod2, usually Num Lock, is
    // separate from the one without and has to be free too.
    EXPECT_TRUE(other.grabKey(XK_space, ControlMask | Mod1Mask | Mod2Mask));
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
public:
    // A null value removes the variable, which differs from setting it to an empty string.
    void set(const char* name, const char* value) {
        // Only the first change of a name saves its value. Saving again on a second call would
        // replace the original with the test's own value.
        if (!saved_.contains(name))
            saved_[name] = qEnvironmentVariableIsSet(name)
                               ? std::optional<QByteArray>(qgetenv(name))
                               : std::nullopt;
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            value ? qputenv(name.c_str(), *value) : qunsetenv(name.c_str());
    }

private:
    // An empty optional means the variable did not exist, so the destructor removes it instead of
    // leaving it set but empty.
    std::map<std::string, std::optional<QByteArray>> saved_;
};

TEST(GlobalHotkeyManagerWithoutX11, warnsAboutWaylandOnlyInAWaylandSessionAndRegistersNothing) {
    struct Case {
        const char* what;
        const char* sessionType;
        const char* waylandDisplay;
        const char* display;
        bool wayland;
    };
    // Qt on its offscreen platform, as the terminal smoke modes run, in each kind of session.
    const std::vector<Case> cases = {
        {"Wayland session", "wayland", "wayland-0", ":0", true},
        {"Wayland display without a session type", nullptr, "wayland-0", nullptr, true},
        {"X11 session", "x11", nullptr, ":0", false},
        {"X display without a session type", nullptr, nullptr, ":0", false},
        {"terminal login", "tty", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the application and the manager, so it is destroyed after them and the
        // old values return only once both are gone.
        ScopedEnvironment env;
        env.set("XDG_SESSION_TYPE", c.sessionType);
        env.set("WAYLAND_DISPLAY", c.waylandDisplay);
        // QGuiApplication keeps references to argc and argv, so these locals must outlive it. The
        // count leaves out the closing null pointer.
        int argc = 3;
        char name[] = "app_tests", flag[] = "-platform", platform[] = "offscreen";
        char* argv[] = {name, flag, platform, nullptr};
        QGuiApplication app(argc, argv);
        // After the application: Qt's offscreen platform needs no display either way.
        env.set("DISPLAY", c.display);
        test::ScopedLogCapture log;
        GlobalHotkeyManager manager;
        manager.reload(defaultHotkeyCombos());
        // The second reload is there to show that the notice is not repeated.
        manager.reload(defaultHotkeyCombos());
        EXPECT_EQ(manager.registeredCount(), 0u);
        // A reason is given in every case, X11 sessions included; only its wording differs. The
        // assertion guards the dereferences below.
        ASSERT_TRUE(manager.unavailableReason());
        EXPECT_EQ(manager.unavailableReason()->find("Wayland") != std::string::npos, c.wayland);
        std::vector<LogRecord> shown;
        for (const LogRecord& record : log.sink().records())
            if (record.level >= LogLevel::notice) shown.push_back(record);
        if (c.wayland) {
            ASSERT_EQ(shown.size(), 1u); // once, not once per reload
            EXPECT_EQ(shown[0].message, *manager.unavailableReason());
        } else {
            // The streamed message is evaluated only when the check fails, so front() is not
            // called on an empty vector.
            EXPECT_TRUE(shown.empty()) << shown.front().message;
        }
    }
}

TEST(DesktopSession, isWaylandByTheSessionTypeElseByTheDisplaysNamed) {
    struct Case {
        std::optional<std::string> type, wayland, x;
        bool expected;
    };
    // A non-empty type decides alone, whatever its letter case. Without one, the answer is yes
    // only if a Wayland display is named and no X display is: wayland-0 alone gives true,
    // wayland-0 with :1 gives false.
    const std::vector<Case> cases = {
        {"wayland", std::nullopt, std::nullopt, true},
        {"Wayland", "wayland-0", ":0", true}, // XWayland names an X display too
        {"x11", "wayland-0", ":0", false},
        {"x11", "wayland-0", std::nullopt, false},
        {"tty", std::nullopt, std::nullopt, false},
        {std::nullopt, "wayland-0", std::nullopt, true},
        {std::nullopt, "wayland-0", ":1", false},
        {std::nullopt, std::nullopt, ":1", false},
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"", "wayland-0", std::nullopt, true}, // an empty type says nothing
    };
    for (const Case& c : cases) {
        // Absent values show as a dash, which keeps a missing type apart from an empty one in
        // failure output.
        SCOPED_TRACE(c.type.value_or("-") + " " + c.wayland.value_or("-") + " " +
                     c.x.value_or("-"));
        EXPECT_EQ((app::DesktopSession{c.type, c.wayland, c.x}.isWayland()), c.expected);
    }
}
