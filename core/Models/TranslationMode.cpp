/*
 * Looks up a mode's raw name and display strings in one constant table, and finds a mode by
 * comparing raw names exactly.
 */
#include "core/Models/TranslationMode.hpp"

namespace quillora {
namespace {
struct Row {
    std::string_view raw, label, menuTitle, symbolName;
};
// Rows must follow the enumerator order, because row() uses the value as an index: privacy is 1
// and takes the second row.
constexpr Row rows[] = {
    {"fast", "极速", "极速 · 本地秒回", "bolt.fill"},
    {"privacy", "隐私", "隐私 · 彻底不联网", "lock.shield.fill"},
    {"pro", "专业", "专业 · 云端引擎", "wand.and.stars"},
};
const Row& row(TranslationMode m) {
    return rows[static_cast<int>(m)];
}
} // namespace

std::string_view toRaw(TranslationMode m) {
    return row(m).raw;
}

std::optional<TranslationMode> translationModeFromRaw(std::string_view raw) {
    for (TranslationMode m : allTranslationModes)
        if (toRaw(m) == raw) return m;
    return std::nullopt;
}

std::string_view label(TranslationMode m) {
    return row(m).label;
}
std::string_view menuTitle(TranslationMode m) {
    return row(m).menuTitle;
}
std::string_view symbolName(TranslationMode m) {
    return row(m).symbolName;
}

} // namespace quillora
