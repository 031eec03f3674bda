#pragma once

#include "core/Hotkeys/KeyCombo.hpp"

#include <array>
#include <map>
#include <optional>
#include <string_view>

namespace quillora {

// The actions the user can bind to global key combinations. Stored and exchanged by raw value
// (the case name).
enum class HotkeyAction {
    translateSelection,
    translateScreenshot,
    silentScreenshotOCR,
    ocrFinderImage,
    imageTranslate,
    translateInput,
    openReader,
    toggleMainWindow,
    speakSelection,
    togglePrivacyMode,
};

// Declaration order.
constexpr std::array<HotkeyAction, 10> allHotkeyActions = {
    HotkeyAction::translateSelection,  HotkeyAction::translateScreenshot,
    HotkeyAction::silentScreenshotOCR, HotkeyAction::ocrFinderImage,
    HotkeyAction::imageTranslate,      HotkeyAction::translateInput,
    HotkeyAction::openReader,          HotkeyAction::toggleMainWindow,
    HotkeyAction::speakSelection,      HotkeyAction::togglePrivacyMode,
};

// An assignment of combinations to actions; an action missing from it has no hot key.
using HotkeyMap = std::map<HotkeyAction, KeyCombo>;

std::string_view toRaw(HotkeyAction action);
std::optional<HotkeyAction> hotkeyActionFromRaw(std::string_view raw);
// The Chinese title the menus and the shortcuts page show.
std::string_view title(HotkeyAction action);

// The built-in combinations: seven actions; ocrFinderImage, openReader and speakSelection have
// none (no entry, not an empty combination). A new map on every call. Combinations that would
// clash with common Linux bindings (Alt+Space opens the window menu, Alt+letter triggers menu
// mnemonics and the browser's address bar) use Ctrl+Alt instead of Alt alone.
HotkeyMap defaultHotkeyCombos();

} // namespace quillora
