/*
 * Follows press, release, press, release, timing each stage from the event that opened it, and
 * maps each modifier to its stored name and label.
 */
#include "core/Hotkeys/ModifierDoubleTapDetector.hpp"

namespace quillora {

// With interval 0.3 and maxHold 0.2, down at 0, up at 0.1, down at 0.3 and up at 0.4 answers true
// on the last event.
bool ModifierDoubleTapDetector::handle(Event event, double t) {
    using K = State::Kind;
    if (event == Event::other) {
        state_ = State::idle();
        return false;
    }
    const bool down = event == Event::targetDown;
    // Has no meaning in idle, which does not use it.
    const double since = t - state_.time;
    switch (state_.kind) {
    case K::idle:
        if (down) state_ = State::firstDown(t);
        return false;
    case K::firstDown:
        // A repeated press while the key is held (key repeat) changes nothing.
        if (!down) state_ = since <= maxHold_ ? State::awaitingSecond(t) : State::idle();
        return false;
    case K::awaitingSecond:
        // A second press that comes too late starts a new gesture rather than being dropped.
        if (down) state_ = since <= interval_ ? State::secondDown(t) : State::firstDown(t);
        return false;
    case K::secondDown:
        // Key repeat keeps the original press time, so the hold is measured from the real press.
        if (down) return false;
        state_ = State::idle();
        return since <= maxHold_;
    }
    return false;
}

namespace {
struct Row {
    std::string_view raw, label;
};
// Indexed by the enum value, so the order must match Modifier.
constexpr Row rows[] = {
    {"option", "Alt"}, {"command", "Ctrl"}, {"control", "Super"}, {"shift", "Shift"}};
} // namespace

std::string_view toRaw(ModifierDoubleTapDetector::Modifier m) {
    return rows[static_cast<int>(m)].raw;
}

std::optional<ModifierDoubleTapDetector::Modifier> doubleTapModifierFromRaw(std::string_view raw) {
    for (auto m : ModifierDoubleTapDetector::allModifiers)
        if (toRaw(m) == raw) return m;
    return std::nullopt;
}

std::string_view label(ModifierDoubleTapDetector::Modifier m) {
    return rows[static_cast<int>(m)].label;
}

} // namespace quillora
