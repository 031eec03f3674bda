/*
 * Checks key and modifier translation in both directions, then terminal recognition by window
 * class names. The expectations depend only on the arguments passed, so neither test sets up a
 * display or fixture.
 */
#include "platform/x11/X11Keymap.hpp"
#include "platform/x11/TerminalWindows.hpp"

#include <gtest/gtest.h>

using quillora::ModifierFlags;
using quillora::platform::TerminalWindows;
using quillora::platform::X11Keymap;

TEST(X11Keymap, mapsStoredKeyCodesToKeysymsAndModifiersToXMasks) {
    // An empty optional marks a stored code that must yield no keysym, as with 10 and 200.
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> keys[] = {
        {0, 'a'},      {2, 'd'},      {35, 'p'},          {29, '0'},
        {49, 0x20},    {36, 0xff0d},  {53, 0xff1b},       {123, 0xff51},
        {126, 0xff52}, {122, 0xffbe}, {111, 0xffc9},      {43, ','},
        {50, '`'},     {42, '\\'},    {10, std::nullopt}, {200, std::nullopt},
    };
    for (const auto& [code, sym] : keys)
        EXPECT_EQ(X11Keymap::keysym(code), sym) << code;

    // Back from what a key press reports: a letter typed with Shift names the same key.
    for (const auto& [code, sym] : keys) {
        // Rows without a keysym have nothing to look up in reverse, and dereferencing an empty
        // optional is undefined.
        if (sym) {
            EXPECT_EQ(X11Keymap::keyCode(*sym), code) << *sym;
        }
    }
    // The table holds 'd' (0x64) for code 2; 'D' (0x44) must lead back to it too.
    EXPECT_EQ(X11Keymap::keyCode('D'), 2u);
    EXPECT_EQ(X11Keymap::keyCode(0xffe3), std::nullopt); // Control_L is no key of its own here

    EXPECT_EQ(X11Keymap::modifierMask(ModifierFlags::command), 0x4);  // Control
    EXPECT_EQ(X11Keymap::modifierMask(ModifierFlags::option), 0x8);   // Mod1
    EXPECT_EQ(X11Keymap::modifierMask(ModifierFlags::control), 0x40); // Mod4
    EXPECT_EQ(X11Keymap::modifierMask(ModifierFlags::shift), 0x1);
    // Bits 4 to 11 are set here, and none may leak into the X mask.
    EXPECT_EQ(X11Keymap::modifierMask(ModifierFlags(0xff0u)), 0);
}

TEST(TerminalWindows, recognisesTerminalEmulatorsByEitherClassName) {
    EXPECT_TRUE(TerminalWindows::isTerminal("xterm", "XTerm"));
    EXPECT_TRUE(TerminalWindows::isTerminal("gnome-terminal-server", "Gnome-terminal"));
    // One matching name is enough, even when the other is empty.
    EXPECT_TRUE(TerminalWindows::isTerminal("", "Alacritty"));
    EXPECT_TRUE(TerminalWindows::isTerminal("urxvt", ""));
    EXPECT_TRUE(TerminalWindows::isTerminal("org.wezfurlong.wezterm", ""));
    EXPECT_TRUE(TerminalWindows::isTerminal("kgx", "org.gnome.Console"));
    EXPECT_FALSE(TerminalWindows::isTerminal("gedit", "Gedit"));
    EXPECT_FALSE(TerminalWindows::isTerminal("firefox", "firefox"));
    // Matching by prefix would wrongly accept this name.
    EXPECT_FALSE(TerminalWindows::isTerminal("stellarium", "Stellarium")); // not "st"
    EXPECT_FALSE(TerminalWindows::isTerminal("", ""));
}
