// Log.hpp (through MemoryLogSink.hpp) before any Qt header: Qt defines "emit" as a macro.
#include "tests/support/MemoryLogSink.hpp"

#include "app/Platform/DoubleTapModifierMonitor.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QGuiApplication>

#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quillora;
using quillora::app::DoubleTapModifierMonitor;
using quillora::test::pumpUntil;
using quillora::test::X11TestClient;
using Modifier = DoubleTapModifierMonitor::Modifier;
using KeyEvent = DoubleTapModifierMonitor::KeyEvent;

namespace {

// Checks that two quick, clean taps of one modifier fire a trigger, first with made-up events
// handed straight to the monitor, then with real key presses on the X server. In the first group
// the times are plain numbers, so gaps and holds can be tried to the hundredth of a second without
// waiting. In the second, another X client presses the keys and the monitor has to hear them from
// outside, so a test waits for a count of handled events or for a trigger before it judges the
// result. Between the two groups, one test runs without X11 and reads the log.
const ModifierFlags none{};
// The flag names do not match the key names on this desktop: option is Alt, command is Ctrl and
// control is Super. So `ctrl` below is not ModifierFlags::control.
const ModifierFlags alt = ModifierFlags::option;
const ModifierFlags ctrl = ModifierFlags::command;
const ModifierFlags super = ModifierFlags::control;
const ModifierFlags shift = ModifierFlags::shift;

// The flags are the whole set held after the change, not the key that moved: Alt going down while
// Ctrl is held is ctrl | alt. Times are in seconds, while the interval given to start() is in
// milliseconds.
KeyEvent held(ModifierFlags flags, double t) {
    return {KeyEvent::Kind::flagsChanged, flags, t};
}
KeyEvent letter(double t) {
    return {KeyEvent::Kind::keyDown, {}, t};
}
// Press and release of one modifier, alone.
std::vector<KeyEvent> tapOf(ModifierFlags flag, double down, double up) {
    // Two events per tap, so in two joined taps the second release is at position 3, and in three
    // joined taps the last one is at position 5.
    return {held(flag, down), held(none, up)};
}
// Joins gestures for the tables below. The left side is taken by value and extended; nothing sorts
// the result, so the caller keeps the times rising.
std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Feeds the events to a freshly started monitor; the positions of the events that triggered.
std::vector<int> triggersOf(Modifier target, std::int64_t intervalMs,
                            const std::vector<KeyEvent>& events) {
    DoubleTapModifierMonitor monitor;
    std::vector<int> triggers;
    int at = 0;
    // The trigger reads `at` by reference, so a position is right only if handle() calls the
    // trigger before it returns.
    monitor.start(target, intervalMs, [&] { triggers.push_back(at); });
    for (; at < static_cast<int>(events.size()); ++at)
        monitor.handle(events[at]);
    return triggers;
}

} // namespace

TEST(DoubleTapModifierMonitorEvents, turnsModifierChangesIntoTapsWithTheirTiming) {
    struct Case {
        const char* name;
        std::int64_t intervalMs;
        std::vector<KeyEvent> events;
        std::vector<int> triggers;
    };
    // The rows sit near the limits. A release at 0.10 and a press at 0.46 leave 0.36 s, too long
    // for 350 ms, while 0.10 to 0.60 leaves 0.50 s, which 600 ms allows. Holds of 0.60 s and 0.55
    // s both pass the half second. A press refused for its length is no first tap either, so in
    // the row with three taps the trigger falls on position 5, not 3.
    const Case cases[] = {
        {"two quick taps trigger on the second release",
         350,
         tapOf(alt, 0.00, 0.10) + tapOf(alt, 0.30, 0.40),
         {3}},
        {"the second press comes after the interval",
         350,
         tapOf(alt, 0.00, 0.10) + tapOf(alt, 0.46, 0.50),
         {}},
        {"the interval is the configured one, in milliseconds",
         600,
         tapOf(alt, 0.00, 0.10) + tapOf(alt, 0.60, 0.65),
         {3}},
        {"a short interval refuses a gap a long one allows",
         200,
         tapOf(alt, 0.00, 0.05) + tapOf(alt, 0.30, 0.35),
         {}},
        {"the first press is held longer than half a second",
         350,
         tapOf(alt, 0.00, 0.60) + tapOf(alt, 0.70, 0.75),
         {}},
        {"the second press is held longer than half a second",
         350,
         tapOf(alt, 0.00, 0.10) + tapOf(alt, 0.20, 0.75),
         {}},
        {"a long hold does not spoil the double tap after it",
         350,
         tapOf(alt, 0.00, 0.60) + tapOf(alt, 1.00, 1.10) + tapOf(alt, 1.20, 1.30),
         {5}},
        {"a letter typed between the taps",
         350,
         tapOf(alt, 0.00, 0.10) + std::vector{letter(0.15)} + tapOf(alt, 0.20, 0.30),
         {}},
        {"a letter typed during the second press",
         350,
         tapOf(alt, 0.00, 0.10) + std::vector{held(alt, 0.20), letter(0.25), held(none, 0.30)},
         {}},
        // Alt held, Super pressed and released, then Alt released: that release ends no tap,
        // so only the two clean taps after it count.
        {"a chord with another modifier breaks the gesture",
         350,
         std::vector{held(alt, 0.00), held(alt | super, 0.05), held(alt, 0.10), held(none, 0.15)} +
             tapOf(alt, 0.25, 0.30) + tapOf(alt, 0.40, 0.45),
         {7}},
        // Caps Lock changes the flags without touching any of the four modifiers.
        {"Caps Lock toggled between the taps is ignored",
         350,
         tapOf(alt, 0.00, 0.10) + std::vector{held(none, 0.15), held(none, 0.18)} +
             tapOf(alt, 0.20, 0.30),
         {5}},
        {"taps while another modifier is held",
         350,
         std::vector{held(ctrl, 0.00), held(ctrl | alt, 0.10), held(ctrl, 0.15),
                     held(ctrl | alt, 0.20), held(ctrl, 0.25), held(none, 0.30)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own monitor, so no half-finished gesture carries over to the next.
        // Comparing positions instead of a count also catches a trigger that comes on the wrong
        // event.
        EXPECT_EQ(triggersOf(Modifier::option, c.intervalMs, c.events), c.triggers);
    }
}

TEST(DoubleTapModifierMonitorEvents, eachModifierTriggersAloneAndTheOthersBreakIt) {
    for (Modifier target : ModifierDoubleTapDetector::allModifiers) {
        SCOPED_TRACE(std::string(toRaw(target)));
        // Taken from the monitor's own mapping, so this test checks that the modifiers are kept
        // apart and not which key each one stands for.
        const ModifierFlags own = DoubleTapModifierMonitor::flag(target);
        EXPECT_EQ(triggersOf(target, 350, tapOf(own, 0, 0.1) + tapOf(own, 0.2, 0.3)),
                  std::vector{3});
        for (Modifier other : ModifierDoubleTapDetector::allModifiers) {
            if (other == target) continue;
            SCOPED_TRACE("with " + std::string(toRaw(other)));
            const ModifierFlags theirs = DoubleTapModifierMonitor::flag(other);
            // Two ways for the other modifier to spoil things: tapped twice by itself it must not
            // pass for the target, and held throughout it makes each target press part of a chord.
            EXPECT_TRUE(
                triggersOf(target, 350, tapOf(theirs, 0, 0.1) + tapOf(theirs, 0.2, 0.3)).empty());
            // The target tapped twice while the other one is held down.
            EXPECT_TRUE(triggersOf(target, 350,
                                   {held(theirs, 0), held(theirs | own, 0.05), held(theirs, 0.1),
                                    held(theirs | own, 0.2), held(theirs, 0.3)})
                            .empty());
        }
    }
}

// Drives one monitor through a restart and a stop, since what matters here is the state that
// survives from one call to the next.
TEST(DoubleTapModifierMonitorEvents, startBeginsAfreshAndStopSilencesTheTrigger) {
    DoubleTapModifierMonitor monitor;
    int triggers = 0;
    monitor.start(Modifier::option, 350, [&] { ++triggers; });
    // Half a gesture, then a restart (the settings changed): its first tap is forgotten.
    for (const KeyEvent& e : tapOf(alt, 0.0, 0.1) + std::vector{held(alt, 0.2)})
        monitor.handle(e);
    monitor.start(Modifier::shift, 350, [&] { ++triggers; });
    EXPECT_EQ(monitor.target(), Modifier::shift);
    // The leading event is the release of the Alt press made before the restart. Neither it nor
    // the single Shift tap after it may trigger, so the count is still 0 here.
    for (const KeyEvent& e : std::vector{held(none, 0.25)} + tapOf(shift, 0.3, 0.35))
        monitor.handle(e);
    EXPECT_EQ(triggers, 0);
    // The Shift tap that ended at 0.35 already serves as the first tap, so this one, pressed 0.05
    // s later, completes the gesture.
    for (const KeyEvent& e : tapOf(shift, 0.4, 0.45))
        monitor.handle(e);
    EXPECT_EQ(triggers, 1);

    monitor.stop();
    // A second stop must be harmless, and events handed to a stopped monitor must go nowhere, even
    // two taps that would otherwise trigger.
    monitor.stop();
    EXPECT_FALSE(monitor.isStarted());
    for (const KeyEvent& e : tapOf(shift, 1.0, 1.1) + tapOf(shift, 1.2, 1.3))
        monitor.handle(e);
    EXPECT_EQ(triggers, 1);
}

TEST(DoubleTapModifierMonitorWithoutX11, logsOnceThatItHearsNothingAndStillStarts) {
    int argc = 3;
    char name[] = "app_tests", flag[] = "-platform", platform[] = "offscreen";
    char* argv[] = {name, flag, platform, nullptr};
    // The offscreen platform gives Qt an application without an X connection, so this test needs
    // no display and uses no display fixture.
    QGuiApplication app(argc, argv);
    test::ScopedLogCapture log;
    DoubleTapModifierMonitor monitor;
    // Four starts on one monitor: each must log its own key and interval, but the notice about
    // hearing nothing may come only once.
    monitor.start(Modifier::shift, 420, [] {});
    monitor.start(Modifier::option, 350, [] {});
    monitor.start(Modifier::command, 300, [] {});
    monitor.start(Modifier::control, 500, [] {});
    // Started and listening are separate states: the monitor accepts the gesture's settings even
    // where no key events can reach it.
    EXPECT_TRUE(monitor.isStarted());
    EXPECT_FALSE(monitor.isListening());

    std::vector<std::string> notices, infos;
    for (const auto& r : log.sink().records()) {
        // Anything that is not a notice lands in `infos`, so an unexpected warning would also
        // break the exact comparison below.
        EXPECT_EQ(r.category, "app");
        (r.level == LogLevel::notice ? notices : infos).push_back(r.message);
    }
    ASSERT_EQ(notices.size(), 1u) << log.sink().allText();
    EXPECT_NE(notices[0].find("Wayland"), std::string::npos);
    // Each key by its name on this desktop, not by its stored value ("option", "command", ...).
    EXPECT_EQ(infos, (std::vector<std::string>{"双击修饰键手势已启用：Shift / 420ms",
                                               "双击修饰键手势已启用：Alt / 350ms",
                                               "双击修饰键手势已启用：Ctrl / 300ms",
                                               "双击修饰键手势已启用：Super / 500ms"}));
}

namespace {

// XTest input with a server-side delay before each event, so that the events' own timestamps
// show a long hold without the test holding anything itself.
class DelayedTypist {
public:
    DelayedTypist() : display_(XOpenDisplay(nullptr)) {}
    ~DelayedTypist() {
        if (display_) XCloseDisplay(display_);
    }
    void key(KeySym sym, bool down, unsigned long delayMs = 0) {
        // The server counts the delay before it makes the event, so a release sent with 550 is
        // stamped at least 550 ms after the press before it.
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, delayMs);
        // Waits until the server has worked through the request, which keeps these keys ahead of
        // any sent later over another connection.
        XSync(display_, False);
    }

private:
    Display* display_;
};

class DoubleTapModifierMonitorTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base SetUp() only returns from that function, so without this check the X
        // client would be opened with no display.
        if (IsSkipped()) return;
        typist_.emplace();
    }

    // An interval generous enough for a loaded machine; the timing itself is covered above.
    void startWatching(Modifier target = Modifier::option, std::int64_t intervalMs = 1000) {
        // The count is not reset here: a test that starts the monitor in a loop clears `triggers_`
        // itself.
        monitor_.start(target, intervalMs, [this] { ++triggers_; });
        ASSERT_TRUE(monitor_.isListening());
    }
    // A modifier tapped this way gives the monitor two events, a press and a release; a letter
    // gives one. The counts passed to handled() rest on this.
    void tap(KeySym sym) { typist_->typeKeys({static_cast<std::uint32_t>(sym)}); }
    void hold(KeySym sym, bool down) { typist_->setKeyDown(static_cast<std::uint32_t>(sym), down); }
    // Waits until the monitor has handled `count` events since its start.
    bool handled(std::uint64_t count) {
        // At least `count`, not exactly: a test that must rule out extra events compares
        // handledEvents() afterwards.
        return pumpUntil([&] { return monitor_.handledEvents() >= count; });
    }

    DoubleTapModifierMonitor monitor_;
    int triggers_ = 0;
    // Optional so that the connection is opened in SetUp(), after the display check, and not when
    // the fixture is built.
    std::optional<X11TestClient> typist_;
};

} // namespace

TEST_F(DoubleTapModifierMonitorTest, doubleTapOfAltInAnotherClientTriggersOnTheSecondRelease) {
    startWatching();
    hold(XK_Alt_L, true);
    hold(XK_Alt_L, false);
    hold(XK_Alt_L, true);
    // Press, release, press: the gesture is one event short, and waiting for all three makes the
    // zero below mean something.
    ASSERT_TRUE(handled(3));
    EXPECT_EQ(triggers_, 0);
    hold(XK_Alt_L, false);
    ASSERT_TRUE(pumpUntil([&] { return triggers_ > 0; }));
    EXPECT_EQ(triggers_, 1);
    EXPECT_EQ(monitor_.handledEvents(), 4u);
}

TEST_F(DoubleTapModifierMonitorTest, eachModifierIsRecognisedByItsLeftAndRightKeys) {
    struct Case {
        Modifier target;
        KeySym left, right;
    };
    const Case cases[] = {
        {Modifier::option, XK_Alt_L, XK_Alt_R},
        {Modifier::command, XK_Control_L, XK_Control_R},
        {Modifier::control, XK_Super_L, XK_Super_R},
        {Modifier::shift, XK_Shift_L, XK_Shift_R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toRaw(c.target)));
        triggers_ = 0;
        startWatching(c.target);
        // Another modifier's double tap first: it must not count for this target.
        const KeySym other = c.target == Modifier::shift ? XK_Alt_L : XK_Shift_L;
        tap(other);
        tap(other);
        tap(c.left);
        // Left and right keys of one modifier count as the same key, so one tap of each makes a
        // double tap.
        tap(c.right);
        // Four taps of two events each. The single trigger then shows that the other modifier's
        // pair neither counted nor spoiled the target's pair.
        ASSERT_TRUE(handled(8));
        EXPECT_EQ(triggers_, 1);
    }
}

TEST_F(DoubleTapModifierMonitorTest, aLetterBetweenTheTapsCancelsTheGesture) {
    startWatching();
    tap(XK_Alt_L);
    tap(XK_a);
    tap(XK_Alt_L);
    ASSERT_TRUE(handled(5)); // the letter's release is no event
    EXPECT_EQ(triggers_, 0);
}

TEST_F(DoubleTapModifierMonitorTest, superPressedWhileAltIsHeldBreaksItUntilAltIsTappedAgain) {
    startWatching();
    hold(XK_Alt_L, true);
    tap(XK_Super_L);
    hold(XK_Alt_L, false); // not the end of a first tap
    tap(XK_Alt_L);
    // Alt down, Super down and up, Alt up, then one clean tap make six events. Had the chord's Alt
    // release ended a tap, the clean one would have been the second and triggered.
    ASSERT_TRUE(handled(6));
    EXPECT_EQ(triggers_, 0);
    tap(XK_Alt_L);
    ASSERT_TRUE(handled(8));
    EXPECT_EQ(triggers_, 1);
}

TEST_F(DoubleTapModifierMonitorTest, lockAndLevelKeysBetweenTheTapsAreIgnored) {
    // Each toggled twice, so the server's lock state ends as it began.
    for (KeySym inert : {XK_Caps_Lock, XK_Num_Lock, XK_ISO_Level3_Shift}) {
        SCOPED_TRACE(XKeysymToString(inert));
        triggers_ = 0;
        startWatching();
        tap(XK_Alt_L);
        tap(inert);
        tap(inert);
        tap(XK_Alt_L);
        // Eight events for four taps: the inert keys do reach the monitor and are counted, and are
        // ignored only as part of the gesture.
        ASSERT_TRUE(handled(8));
        EXPECT_EQ(triggers_, 1);
    }
}

TEST_F(DoubleTapModifierMonitorTest, aPressHeldLongerThanHalfASecondByTheServersClockDoesNotCount) {
    startWatching();
    DelayedTypist delayed;
    delayed.key(XK_Alt_L, true);
    delayed.key(XK_Alt_L, false, 550);
    delayed.key(XK_Alt_L, true);
    delayed.key(XK_Alt_L, false);
    ASSERT_TRUE(handled(4));
    // The first press lasted over half a second, so the quick tap after it is only a first tap.
    // The next one completes the pair.
    EXPECT_EQ(triggers_, 0);
    tap(XK_Alt_L);
    ASSERT_TRUE(handled(6));
    EXPECT_EQ(triggers_, 1); // the quick second tap and this one
}

TEST_F(DoubleTapModifierMonitorTest, aModifierHeldBeforeStartingStillBreaksTheTaps) {
    // Pressed before the start, so the monitor gets no event for it and must learn from elsewhere
    // that Ctrl is down.
    hold(XK_Control_L, true);
    startWatching();
    tap(XK_Alt_L);
    tap(XK_Alt_L);
    hold(XK_Control_L, false);
    // Two Alt taps and the Ctrl release, five events. Once Ctrl is up, four more bring the count
    // to nine and give the one trigger.
    ASSERT_TRUE(handled(5));
    EXPECT_EQ(triggers_, 0);
    tap(XK_Alt_L);
    tap(XK_Alt_L);
    ASSERT_TRUE(handled(9));
    EXPECT_EQ(triggers_, 1);
}

TEST_F(DoubleTapModifierMonitorTest, hearsTapsWhileAnotherClientHoldsTheKeyboardGrab) {
    // A passive grab on the plain Alt key, as a desktop holds one on Super: each press hands
    // the keyboard to that client until the release.
    X11TestClient grabber("quillora-test-grabber", "QuilloraTestGrabber");
    // The grab belongs to a client other than the one that types, so the monitor must hear keys
    // that are being delivered to someone else.
    ASSERT_TRUE(grabber.grabKey(XK_Alt_L, 0));
    startWatching();
    tap(XK_Alt_L);
    tap(XK_Alt_L);
    ASSERT_TRUE(pumpUntil([&] { return triggers_ > 0; }));
    EXPECT_EQ(triggers_, 1);
}

TEST_F(DoubleTapModifierMonitorTest, startingTwiceListensOnceAndStopListensNoMore) {
    startWatching();
    // Started again without a stop in between: a listener registered twice would show up as eight
    // events instead of four.
    startWatching();
    tap(XK_Alt_L);
    tap(XK_Alt_L);
    ASSERT_TRUE(handled(4));
    // Let any second copy of the events arrive.
    pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(monitor_.handledEvents(), 4u);
    EXPECT_EQ(triggers_, 1);

    monitor_.stop();
    EXPECT_FALSE(monitor_.isListening());
    const auto before = monitor_.handledEvents();
    tap(XK_Alt_L);
    tap(XK_Alt_L);
    // The condition can never hold, so this simply runs the loop for 150 ms, time enough for a
    // stray event to show itself.
    pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(monitor_.handledEvents(), before);
    EXPECT_EQ(triggers_, 1);
}

TEST_F(DoubleTapModifierMonitorTest, aTriggerThatRestartsTheMonitorKeepsItWorking) {
    // The shortcuts page applies a change from within the gesture's own translation.
    int triggers = 0;
    // Needs a named std::function because it passes itself to start(), replacing the trigger while
    // that trigger is still running.
    std::function<void()> onTrigger = [&] {
        ++triggers;
        monitor_.start(Modifier::option, 1000, onTrigger);
    };
    monitor_.start(Modifier::option, 1000, onTrigger);
    tap(XK_Alt_L);
    tap(XK_Alt_L);
    // The restart forgets earlier taps, so the next trigger takes two new ones and can come only
    // from the restarted monitor.
    ASSERT_TRUE(pumpUntil([&] { return triggers == 1; }));
    EXPECT_TRUE(monitor_.isListening());
    tap(XK_Alt_L);
    tap(XK_Alt_L);
    ASSERT_TRUE(pumpUntil([&] { return triggers == 2; }));
}
