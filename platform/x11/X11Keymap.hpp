#pragma once

#include "core/Hotkeys/ModifierFlags.hpp"

#include <cstdint>
#include <optional>

namespace quillora::platform {

// The stored hot-key form (macOS virtual key codes and modifier bits) in X11 terms. Pure
// tables: no display needed.
struct X11Keymap {
    // The X keysym of a stored key code: letters and digits as their lower-case ASCII keysym,
    // the punctuation keys, Space, Return, Tab, Backspace, Escape, Delete, Home, End, Page
    // Up/Down, the arrows and F1-F12. Absent for a code without a keysym here.
    static std::optional<std::uint32_t> keysym(std::uint32_t keyCode);

    // The stored key code of an X keysym, the inverse of keysym(): upper-case letters give
    // their key like lower-case ones. Absent for a keysym without a stored code here.
    static std::optional<std::uint32_t> keyCode(std::uint32_t keysym);

    // The X modifier mask of a stored modifier set: command → Control, option → Mod1 (Alt),
    // control → Mod4 (Super), shift → Shift. Unknown bits are dropped.
    static std::uint16_t modifierMask(ModifierFlags flags);

    // The mask bits a hot-key press is compared on: Shift, Control, Mod1 and Mod4. Lock
    // (Caps Lock), the Num Lock modifier and the mouse buttons never decide.
    static constexpr std::uint16_t relevantModifiers = 0x1 | 0x4 | 0x8 | 0x40;
};

} // namespace quillora::platform
