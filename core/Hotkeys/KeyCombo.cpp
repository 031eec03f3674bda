/*
 * Gives a combination its display text, its check as a global hot key and its JSON form. fromJSON
 * does not apply the hot key rule, so a combination it accepts may still be refused by
 * globalHotkeyRefusal.
 */
#include "core/Hotkeys/KeyCombo.hpp"

#include "core/Hotkeys/KeyCodeNames.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace quillora {

std::string KeyCombo::displayString() const {
    std::string text = modifiers.symbols();
    if (!text.empty()) text += '+';
    return text + KeyCodeNames::name(keyCode);
}

std::optional<std::string> KeyCombo::globalHotkeyRefusal() const {
    const ModifierFlags required{ModifierFlags::command, ModifierFlags::option,
                                 ModifierFlags::control};
    // One shared bit is enough. Ctrl+Shift is 9 and shares bit 1 with the required 7; Shift alone
    // is 8 and shares none.
    if (!modifiers.isDisjoint(required)) return std::nullopt;
    if (modifiers.contains(ModifierFlags::shift)) {
        // A function key types no character, so Shift with it takes nothing from typing.
        if (KeyCodeNames::isFunctionKey(keyCode)) return std::nullopt;
        return "只按 Shift 的组合会与正常输入冲突，全局快捷键需要包含 Ctrl、Alt 或 Super；"
               "F1–F12 例外，可只配 Shift。";
    }
    return "全局快捷键至少需要一个修饰键：Ctrl、Alt 或 Super。";
}

nlohmann::json KeyCombo::toJSON() const {
    return nlohmann::json{{"keyCode", keyCode}, {"modifiers", modifiers.rawValue()}};
}

namespace {
std::optional<std::uint32_t> uint32Member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    // A number with a fraction part, even 2.0, is not an integer here and is refused.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // Large unsigned values are checked as unsigned first, since reading them as int64 could turn
    // them negative.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    auto v = it->get<std::int64_t>();
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}
} // namespace

std::optional<KeyCombo> KeyCombo::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto code = uint32Member(json, "keyCode");
    auto mods = uint32Member(json, "modifiers");
    // Tests presence, not value: key code 0 (the A key) and modifiers 0 are valid.
    if (!code || !mods) return std::nullopt;
    return KeyCombo{*code, ModifierFlags(*mods)};
}

} // namespace quillora
