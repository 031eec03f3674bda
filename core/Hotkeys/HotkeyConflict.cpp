/*
 * Scans an assignment for a combination already held, passing over the excluded action before
 * comparing so that its own entry never counts.
 */
#include "core/Hotkeys/HotkeyConflict.hpp"

namespace quillora {

std::optional<HotkeyAction>
HotkeyConflict::conflictingAction(const KeyCombo& combo, const HotkeyMap& mapping,
                                  std::optional<HotkeyAction> excluding) {
    for (const auto& [action, held] : mapping) {
        if (excluding && action == *excluding) continue;
        if (held == combo) return action;
    }
    return std::nullopt;
}

} // namespace quillora
