#pragma once

#include "core/Hotkeys/ModifierDoubleTapDetector.hpp"
#include "core/Hotkeys/ModifierFlags.hpp"

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace quillora::app {

// The "tap one modifier twice" gesture, seen system-wide: every key press and every change of
// the held modifiers goes to a ModifierDoubleTapDetector, and each completed double tap calls
// the trigger. On X11 the keys come from XInput 2 raw events on the root window, read on a
// connection of its own, so nothing is grabbed and every application still gets its keys.
// Without X11 or XInput 2.1 it hears nothing and says so once in the log. The composition
// root owns the one instance. Interface thread only.
class DoubleTapModifierMonitor {
public:
    using Modifier = ModifierDoubleTapDetector::Modifier;

    // One keyboard event as the gesture sees it.
    struct KeyEvent {
        enum class Kind {
            keyDown,      // an ordinary key was pressed
            flagsChanged, // a modifier key was pressed or released
        };
        Kind kind = Kind::keyDown;
        // The modifiers held after the event: Ctrl as command, Alt as option, Super as
        // control, Shift as shift. Caps Lock, Num Lock and the level shifts have no flag.
        ModifierFlags flags;
        double timestamp = 0; // seconds, any monotonic origin
    };

    // The hold limit of each tap, fixed whatever the interval.
    static constexpr double maxHold = 0.5;

    DoubleTapModifierMonitor();
    ~DoubleTapModifierMonitor();
    DoubleTapModifierMonitor(const DoubleTapModifierMonitor&) = delete;
    DoubleTapModifierMonitor& operator=(const DoubleTapModifierMonitor&) = delete;

    // Stops any earlier listening, then watches `modifier` with `intervalMs` between the first
    // release and the second press, calling `onTrigger` on each completed double tap.
    void start(Modifier modifier, std::int64_t intervalMs, std::function<void()> onTrigger);
    // Closes the keyboard source and drops the trigger; a stopped monitor stays as it is.
    void stop();
    // Feeds one event; calls the trigger at once when it completes a double tap.
    void handle(const KeyEvent& event);

    // The flag that stands for a modifier in KeyEvent::flags.
    static ModifierFlags flag(Modifier modifier);

    bool isStarted() const { return started_; }
    // Whether a system-wide keyboard source is open (false when stopped, and without X11).
    bool isListening() const { return source_ != nullptr; }
    Modifier target() const { return target_; }
    const ModifierDoubleTapDetector& detector() const { return detector_; }
    // Events passed to handle() since the last start.
    std::uint64_t handledEvents() const { return handledEvents_; }

private:
    struct XSource;

    std::unique_ptr<XSource> source_;
    ModifierDoubleTapDetector detector_{0.35, maxHold};
    Modifier target_ = Modifier::option;
    bool lastTargetDown_ = false;
    std::function<void()> onTrigger_;
    bool started_ = false;
    std::uint64_t handledEvents_ = 0;
    // Raised by every start and stop, so that events read by an earlier source are dropped.
    std::uint64_t generation_ = 0;
    bool unavailableLogged_ = false;
    // Receives the queued deliveries of X events; lives as long as the monitor.
    std::unique_ptr<QObject> context_;

    void openSource();
    void readSource();
};

} // namespace quillora::app
