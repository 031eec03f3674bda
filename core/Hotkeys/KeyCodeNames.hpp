#pragma once

#include <cstdint>
#include <string>

namespace quillora {

// Display names of the virtual key codes that "settings.hotkeys" stores: the layout-independent
// codes of the macOS key-code list, kept as the stored form so that existing maps stay valid.
// The X11 layer maps each code to a key symbol.
struct KeyCodeNames {
    // The name of the table ("D", "Space", "Return", "←"), or "Key" and the code in decimal
    // for a code without one ("Key96").
    static std::string name(std::uint32_t keyCode);
    // F1-F12: keys that type nothing, so Shift with one may be a global hot key.
    static bool isFunctionKey(std::uint32_t keyCode);
    // The number of codes with a name of their own.
    static std::size_t count();
};

} // namespace quillora
