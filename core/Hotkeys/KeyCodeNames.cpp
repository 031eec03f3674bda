/*
 * Finds display names in two fixed maps, one for typing keys and arrows, one for function keys and
 * the navigation block. name tries them in turn and otherwise builds a name from the number.
 * isFunctionKey depends on the second map too, so moving a key between them can change more than
 * display.
 */
#include "core/Hotkeys/KeyCodeNames.hpp"

#include <map>

namespace quillora {
namespace {
// Built once, on the first call, and shared by reference afterwards.
const std::map<std::uint32_t, std::string>& table() {
    // Return, Tab, Backspace and Escape are named as Linux desktops name them, not with the
    // macOS key glyphs; the arrows read the same everywhere.
    static const std::map<std::uint32_t, std::string> names = {
        {0, "A"},      {1, "S"},   {2, "D"},          {3, "F"},    {4, "H"},   {5, "G"},
        {6, "Z"},      {7, "X"},   {8, "C"},          {9, "V"},    {11, "B"},  {12, "Q"},
        {13, "W"},     {14, "E"},  {15, "R"},         {16, "Y"},   {17, "T"},  {18, "1"},
        {19, "2"},     {20, "3"},  {21, "4"},         {22, "6"},   {23, "5"},  {24, "="},
        {25, "9"},     {26, "7"},  {27, "-"},         {28, "8"},   {29, "0"},  {30, "]"},
        {31, "O"},     {32, "U"},  {33, "["},         {34, "I"},   {35, "P"},  {36, "Return"},
        {37, "L"},     {38, "J"},  {39, "'"},         {40, "K"},   {41, ";"},  {42, "\\"},
        {43, ","},     {44, "/"},  {45, "N"},         {46, "M"},   {47, "."},  {48, "Tab"},
        {49, "Space"}, {50, "`"},  {51, "Backspace"}, {53, "Esc"}, {123, "←"}, {124, "→"},
        {125, "↓"},    {126, "↑"},
    };
    return names;
}

// The function keys and the navigation block, which X11 can grab as well.
const std::map<std::uint32_t, std::string>& otherKeys() {
    static const std::map<std::uint32_t, std::string> names = {
        {122, "F1"},     {120, "F2"},       {99, "F3"},      {118, "F4"},   {96, "F5"},
        {97, "F6"},      {98, "F7"},        {100, "F8"},     {101, "F9"},   {109, "F10"},
        {103, "F11"},    {111, "F12"},      {117, "Delete"}, {115, "Home"}, {119, "End"},
        {116, "PageUp"}, {121, "PageDown"},
    };
    return names;
}
} // namespace

std::string KeyCodeNames::name(std::uint32_t keyCode) {
    const auto& names = table();
    if (auto it = names.find(keyCode); it != names.end()) return it->second;
    if (auto it = otherKeys().find(keyCode); it != otherKeys().end()) return it->second;
    // Code 10, for example, is in neither map and becomes "Key10".
    return "Key" + std::to_string(keyCode);
}

bool KeyCodeNames::isFunctionKey(std::uint32_t keyCode) {
    // The qualifier is needed because the local variable already hides the function's name.
    // Binding to the reference keeps the returned temporary alive until the function ends.
    const std::string& name = KeyCodeNames::name(keyCode);
    // Code 109 ("F10") passes; 115 ("Home") fails on its first letter, and the letter F (code 3)
    // is not in this map.
    return otherKeys().count(keyCode) && name.size() >= 2 && name[0] == 'F' && name[1] >= '1' &&
           name[1] <= '9';
}

std::size_t KeyCodeNames::count() {
    // Counts distinct codes only as long as no code appears in both maps.
    return table().size() + otherKeys().size();
}

} // namespace quillora
