#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora {

// The quick modes of the tray menu. A mode is not stored: it is read back from the
// privacy-mode setting and the default engine (see TranslationModeSwitch).
enum class TranslationMode { fast, privacy, pro };

// Menu order.
constexpr std::array<TranslationMode, 3> allTranslationModes = {
    TranslationMode::fast, TranslationMode::privacy, TranslationMode::pro};

std::string_view toRaw(TranslationMode mode);
std::optional<TranslationMode> translationModeFromRaw(std::string_view raw);
// "极速", "隐私", "专业": the accessible description of the menu item's image.
std::string_view label(TranslationMode mode);
// The menu item's title: "极速 · 本地秒回", "隐私 · 彻底不联网", "专业 · 云端引擎".
std::string_view menuTitle(TranslationMode mode);
// The symbol name of the item's image ("bolt.fill", "lock.shield.fill", "wand.and.stars");
// the tray menu maps it to an icon of its own.
std::string_view symbolName(TranslationMode mode);

} // namespace quillora
