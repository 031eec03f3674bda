#pragma once

#include "core/Hotkeys/HotkeyAction.hpp"

#include <optional>

namespace quillora {

// The shortcuts page refuses a combination that another action already holds.
struct HotkeyConflict {
    // The first action of `mapping` other than `excluding` whose combination equals `combo`
    // (same key code, same modifier set), or absent. When several actions hold the same
    // combination, which one is returned is unspecified. The page passes the action being
    // edited as `excluding`, so re-entering an action's own combination is no conflict.
    static std::optional<HotkeyAction>
    conflictingAction(const KeyCombo& combo, const HotkeyMap& mapping,
                      std::optional<HotkeyAction> excluding = std::nullopt);
};

} // namespace quillora
