#include "platform/x11/X11Keymap.hpp"

#include "core/Hotkeys/KeyCodeNames.hpp"

#include <map>

namespace quillora::platform {

std::optional<std::uint32_t> X11Keymap::keysym(std::uint32_t keyCode) {
    // Keys whose names are not a single printable character.
    static const std::map<std::uint32_t, std::uint32_t> special = {
        {36, 0xff0d},                                               // Return
        {48, 0xff09},                                               // Tab
        {49, 0x0020},                                               // space
        {51, 0xff08},                                               // BackSpace
        {53, 0xff1b},                                               // Escape
        {117, 0xffff},                                              // Delete
        {115, 0xff50},                                              // Home
        {119, 0xff57},                                              // End
        {116, 0xff55},                                              // Prior (Page Up)
        {121, 0xff56},                                              // Next (Page Down)
        {123, 0xff51},                                              // Left
        {124, 0xff53},                                              // Right
        {125, 0xff54},                                              // Down
        {126, 0xff52},                                              // Up
        {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0},  {118, 0xffc1}, // F1-F4
        {96, 0xffc2},  {97, 0xffc3},  {98, 0xffc4},  {100, 0xffc5}, // F5-F8
        {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9}, // F9-F12
    };
    if (auto it = special.find(keyCode); it != special.end()) return it->second;
    // Letters, digits and punctuation: Latin-1 keysyms equal their character codes; a letter
    // key's unshifted symbol is the lower-case letter.
    const std::string name = KeyCodeNames::name(keyCode);
    if (name.size() != 1) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    return c;
}

std::optional<std::uint32_t> X11Keymap::keyCode(std::uint32_t symbol) {
    // The stored codes are below 128; the inverse table is built once from keysym().
    static const std::map<std::uint32_t, std::uint32_t> codes = [] {
        std::map<std::uint32_t, std::uint32_t> table;
        for (std::uint32_t code = 0; code < 128; ++code)
            if (auto sym = keysym(code)) table.emplace(*sym, code);
        return table;
    }();
    if (symbol >= 'A' && symbol <= 'Z') symbol = symbol - 'A' + 'a';
    if (auto it = codes.find(symbol); it != codes.end()) return it->second;
    return std::nullopt;
}

std::uint16_t X11Keymap::modifierMask(ModifierFlags flags) {
    std::uint16_t mask = 0;
    if (flags.contains(ModifierFlags::shift)) mask |= 0x1;    // ShiftMask
    if (flags.contains(ModifierFlags::command)) mask |= 0x4;  // ControlMask
    if (flags.contains(ModifierFlags::option)) mask |= 0x8;   // Mod1Mask (Alt)
    if (flags.contains(ModifierFlags::control)) mask |= 0x40; // Mod4Mask (Super)
    return mask;
}

} // namespace quillora::platform
