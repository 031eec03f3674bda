#pragma once

#include "core/Hotkeys/ModifierFlags.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillora {

// One key combination: a virtual key code (the stored macOS code, see KeyCodeNames) with the
// modifiers held with it. Compared field by field.
struct KeyCombo {
    std::uint32_t keyCode = 0;
    ModifierFlags modifiers;

    // The modifier names and the key name joined with "+": "Ctrl+Alt+D", "Alt+Space", or the
    // key name alone when no modifier is held.
    std::string displayString() const;

    // A global hot key needs a modifier, and a key without one (function keys included) is
    // never one. Ctrl, Alt or Super (stored: command, option or control) always do. Shift
    // alone does only with a function key (F1-F12): with any other key it types a capital or
    // a symbol that every text field needs. The one rule the recorder, the stored map and the
    // grabs all follow.
    bool isValidGlobalHotkey() const { return !globalHotkeyRefusal().has_value(); }
    // Why the combination cannot be a global hot key, as the shortcuts page shows it; absent
    // when it can.
    std::optional<std::string> globalHotkeyRefusal() const;

    // {"keyCode":2,"modifiers":2}
    nlohmann::json toJSON() const;
    // Absent unless `json` is an object whose "keyCode" and "modifiers" are both integers in
    // the unsigned 32-bit range; other members are ignored.
    static std::optional<KeyCombo> fromJSON(const nlohmann::json& json);

    bool operator==(const KeyCombo&) const = default;
};

} // namespace quillora

template <> struct std::hash<quillora::KeyCombo> {
    std::size_t operator()(const quillora::KeyCombo& c) const noexcept {
        return std::hash<std::uint64_t>()((std::uint64_t(c.keyCode) << 32) |
                                          c.modifiers.rawValue());
    }
};
