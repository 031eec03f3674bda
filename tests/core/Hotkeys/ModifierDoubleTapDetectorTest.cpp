/*
 * Feeds scripted press and release events into the double-tap detector and checks the returned
 * flag and the state left behind. Times are plain numbers passed with the events, so the tests
 * need no clock and no waiting. A gesture goes from idle to firstDown, then to awaitingSecond on
 * release, and is recognised on the second release. The table covers whole sequences; the later
 * tests pin the exact limits, the starting state and the modifier names.
 */
#include "core/Hotkeys/ModifierDoubleTapDetector.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using Detector = ModifierDoubleTapDetector;
using E = Detector::Event;
using State = Detector::State;

namespace {
struct Step {
    E event;
    double time;
    // Rows may leave this out: the step then expects no recognition.
    bool recognised = false;
};

struct Sequence {
    const char* what;
    std::vector<Step> steps;
    // The returned flag alone cannot tell idle from a gesture half done, so the state after the
    // last step is compared too.
    State finalState;
};

const char* name(E e) {
    return e == E::targetDown ? "down" : e == E::targetUp ? "up" : "other";
}
} // namespace

TEST(ModifierDoubleTapDetector, recognisesExactlyTheQuickDoubleTaps) {
    const E down = E::targetDown, up = E::targetUp, other = E::other;
    // With the limits used below, a press may last 0.5 and the second press may follow the first
    // release by 0.35. In the first case the gap is 0.30 - 0.10 = 0.20 and both holds last 0.10,
    // so the release at 0.40 is recognised. A press at 0.50 comes 0.40 after the release, too
    // late, and counts as a new first press. A first hold of 0.60 drops back to idle, so the press
    // at 0.70 starts again.
    const std::vector<Sequence> cases = {
        {"two quick taps",
         {{down, 0.00}, {up, 0.10}, {down, 0.30}, {up, 0.40, true}},
         State::idle()},
        {"a second press too late starts a new gesture",
         {{down, 0.00}, {up, 0.10}, {down, 0.50}, {up, 0.60}, {down, 0.80}, {up, 0.90, true}},
         State::idle()},
        {"the second press too late leaves a first press",
         {{down, 0.00}, {up, 0.10}, {down, 0.50}},
         State::firstDown(0.50)},
        {"a first press held too long",
         {{down, 0.00}, {up, 0.60}, {down, 0.70}, {up, 0.80}},
         State::awaitingSecond(0.80)},
        {"a second press held too long",
         {{down, 0.00}, {up, 0.10}, {down, 0.30}, {up, 0.85}},
         State::idle()},
        {"another key in between",
         {{down, 0.00}, {up, 0.10}, {other, 0.15}, {down, 0.20}, {up, 0.30}},
         State::awaitingSecond(0.30)},
        {"another key during the second press",
         {{down, 0.00}, {up, 0.10}, {down, 0.20}, {other, 0.25}, {up, 0.30}},
         State::idle()},
        {"key repeat while held changes nothing",
         {{down, 0.00},
          {down, 0.05},
          {down, 0.09},
          {up, 0.10},
          {down, 0.30},
          {down, 0.33},
          {up, 0.40, true}},
         State::idle()},
        {"a release without a press is ignored",
         {{up, 0.00}, {up, 0.05}, {down, 0.10}, {up, 0.20}, {down, 0.30}, {up, 0.40, true}},
         State::idle()},
        {"a repeated release while waiting is ignored",
         {{down, 0.0}, {up, 0.1}, {up, 0.2}, {down, 0.3}, {up, 0.4, true}},
         State::idle()},
        {"three quick taps: one double tap, then a new gesture",
         {{down, 0.0}, {up, 0.1}, {down, 0.2}, {up, 0.3, true}, {down, 0.4}, {up, 0.5}},
         State::awaitingSecond(0.5)},
        {"four quick taps: two double taps",
         {{down, 0.0},
          {up, 0.1},
          {down, 0.2},
          {up, 0.3, true},
          {down, 0.4},
          {up, 0.5},
          {down, 0.6},
          {up, 0.7, true}},
         State::idle()},
    };
    for (const Sequence& c : cases) {
        // A fresh detector per case, so no state carries over from the row before.
        Detector detector(0.35, 0.5);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(detector.handle(s.event, s.time), s.recognised)
                << c.what << ": step " << i << " (" << name(s.event) << " at " << s.time << ")";
        }
        EXPECT_EQ(detector.state(), c.finalState) << c.what;
    }
}

TEST(ModifierDoubleTapDetector, bothLimitsAreInclusive) {
    // Binary fractions, so that "exactly at the limit" is exact in doubles.
    const double interval = 0.375, maxHold = 0.5, later = 1.0 / 1024;
    {
        Detector atLimits(interval, maxHold);
        EXPECT_FALSE(atLimits.handle(E::targetDown, 0.0));
        EXPECT_FALSE(atLimits.handle(E::targetUp, 0.5));
        // 0.875 = 0.5 + 0.375: the interval runs from the first release, not from the first press.
        // The second hold then reaches its limit at 0.875 + 0.5 = 1.375.
        EXPECT_FALSE(atLimits.handle(E::targetDown, 0.875));
        EXPECT_TRUE(atLimits.handle(E::targetUp, 1.375));
    }
    {
        Detector firstHeldLonger(interval, maxHold);
        firstHeldLonger.handle(E::targetDown, 0.0);
        firstHeldLonger.handle(E::targetUp, 0.5 + later);
        EXPECT_EQ(firstHeldLonger.state(), State::idle());
    }
    {
        Detector secondPressLater(interval, maxHold);
        secondPressLater.handle(E::targetDown, 0.0);
        secondPressLater.handle(E::targetUp, 0.5);
        // The late press is kept, with its own time, as the start of a new gesture.
        secondPressLater.handle(E::targetDown, 0.875 + later);
        EXPECT_EQ(secondPressLater.state(), State::firstDown(0.875 + later));
    }
    {
        Detector secondHeldLonger(interval, maxHold);
        secondHeldLonger.handle(E::targetDown, 0.0);
        secondHeldLonger.handle(E::targetUp, 0.5);
        secondHeldLonger.handle(E::targetDown, 0.875);
        EXPECT_FALSE(secondHeldLonger.handle(E::targetUp, 1.375 + later));
        EXPECT_EQ(secondHeldLonger.state(), State::idle());
    }
}

TEST(ModifierDoubleTapDetector, storesItsLimitsAndStartsIdle) {
    Detector detector(0.35, 0.5);
    EXPECT_EQ(detector.interval(), 0.35);
    EXPECT_EQ(detector.maxHold(), 0.5);
    EXPECT_EQ(detector.state(), State::idle());
    EXPECT_FALSE(detector.handle(E::other, 0));
    EXPECT_EQ(detector.state(), State::idle());
}

TEST(ModifierDoubleTapDetector, modifierRawValuesStayAndLabelsUseLinuxNames) {
    using Mod = Detector::Modifier;
    // Order counts: the rows are compared by index with allModifiers. A raw name must convert back
    // to its modifier, while the label is display text and may differ from it, as with control and
    // Super.
    const std::vector<std::tuple<Mod, const char*, const char*>> expected = {
        {Mod::option, "option", "Alt"},
        {Mod::command, "command", "Ctrl"},
        {Mod::control, "control", "Super"},
        {Mod::shift, "shift", "Shift"},
    };
    // Stops on a size mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(Detector::allModifiers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [mod, raw, shown] = expected[i];
        EXPECT_EQ(Detector::allModifiers[i], mod);
        EXPECT_EQ(toRaw(mod), raw);
        EXPECT_EQ(label(mod), shown);
        EXPECT_EQ(doubleTapModifierFromRaw(raw), mod);
    }
    // A label is not accepted as a raw name, and matching depends on case.
    EXPECT_EQ(doubleTapModifierFromRaw("alt"), std::nullopt);
    EXPECT_EQ(doubleTapModifierFromRaw("Option"), std::nullopt);
}
