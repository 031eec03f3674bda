#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora {

// Recognises two quick taps of one modifier key with nothing else pressed in between. A pure
// state machine over timestamped events; it knows nothing of keyboards. The double-tap
// monitor turns each raw key event into targetDown, targetUp or other (any other key, or the
// chosen modifier held together with another) and runs the selection translation when
// handle() answers true. A plain value; its owner calls it from one thread.
class ModifierDoubleTapDetector {
public:
    enum class Event { targetDown, targetUp, other };

    // The modifier whose double tap is watched. Stored by raw value (the case name) in
    // "settings.doubleTapModifier"; the X11 layer maps command to Ctrl, option to Alt,
    // control to Super.
    enum class Modifier { option, command, control, shift };
    static constexpr std::array<Modifier, 4> allModifiers = {Modifier::option, Modifier::command,
                                                             Modifier::control, Modifier::shift};

    struct State {
        enum class Kind {
            firstDown,      // the modifier is down for the first time; time of that press
            awaitingSecond, // released; time of the first release
            secondDown,     // down again; time of the second press
            idle,           // nothing in progress; time unused
        };
        Kind kind = Kind::idle;
        double time = 0;

        static State idle() { return {}; }
        static State firstDown(double t) { return {Kind::firstDown, t}; }
        static State awaitingSecond(double t) { return {Kind::awaitingSecond, t}; }
        static State secondDown(double t) { return {Kind::secondDown, t}; }
        bool operator==(const State& other) const {
            return kind == other.kind && (kind == Kind::idle || time == other.time);
        }
    };

    // `interval`: the longest time, in seconds, from the first release to the second press.
    // `maxHold`: the longest time a press may be held before its release. Both limits are
    // inclusive.
    ModifierDoubleTapDetector(double interval, double maxHold)
        : interval_(interval), maxHold_(maxHold) {}

    // Advances the state with an event at `time` (seconds, any monotonic origin). True exactly
    // when this event completes a double tap; the detector is idle again afterwards, so a third
    // tap starts a new gesture.
    bool handle(Event event, double time);

    double interval() const { return interval_; }
    double maxHold() const { return maxHold_; }
    const State& state() const { return state_; }

private:
    double interval_;
    double maxHold_;
    State state_;
};

std::string_view toRaw(ModifierDoubleTapDetector::Modifier modifier);
std::optional<ModifierDoubleTapDetector::Modifier> doubleTapModifierFromRaw(std::string_view raw);
// What the shortcuts page's picker shows: "Alt", "Ctrl", "Super", "Shift".
std::string_view label(ModifierDoubleTapDetector::Modifier modifier);

} // namespace quillora
