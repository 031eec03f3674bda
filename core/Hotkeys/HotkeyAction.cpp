/*
 * Holds the stored name and title of each action in one table and builds the default combinations.
 * The enum value is the row index, so toRaw and title are direct lookups, and hotkeyActionFromRaw
 * inverts toRaw by scanning the actions.
 */
#include "core/Hotkeys/HotkeyAction.hpp"

namespace quillora {
namespace {
struct Row {
    std::string_view raw, title;
};
// Rows must follow the declaration order of HotkeyAction. The assertion below checks only the
// count, so two swapped rows would compile and exchange their names.
constexpr Row rows[] = {
    {"translateSelection", "划词翻译"},
    {"translateScreenshot", "截图翻译"},
    {"silentScreenshotOCR", "静默截图 OCR（识别即复制）"},
    {"ocrFinderImage", "文件管理器图片 OCR"},
    {"imageTranslate", "原图翻译（Beta）"},
    {"translateInput", "输入翻译"},
    {"openReader", "对照阅读 / 文档翻译"},
    {"toggleMainWindow", "显示 / 隐藏主窗口"},
    {"speakSelection", "朗读选中文本"},
    {"togglePrivacyMode", "切换隐私模式"},
};
static_assert(std::size(rows) == allHotkeyActions.size());
} // namespace

std::string_view toRaw(HotkeyAction action) {
    return rows[static_cast<int>(action)].raw;
}

// The match is exact and case-sensitive; an unknown name gives an absent result.
std::optional<HotkeyAction> hotkeyActionFromRaw(std::string_view raw) {
    for (HotkeyAction action : allHotkeyActions)
        if (toRaw(action) == raw) return action;
    return std::nullopt;
}

std::string_view title(HotkeyAction action) {
    return rows[static_cast<int>(action)].title;
}

HotkeyMap defaultHotkeyCombos() {
    using M = ModifierFlags;
    // Bits 1 and 2, so 3 in stored form; adding shift (8) makes 11.
    const M ctrlAlt{M::command, M::option};
    return {
        {HotkeyAction::translateSelection, {2, ctrlAlt}},                  // Ctrl+Alt+D
        {HotkeyAction::translateScreenshot, {1, ctrlAlt}},                 // Ctrl+Alt+S
        {HotkeyAction::silentScreenshotOCR, {8, ctrlAlt}},                 // Ctrl+Alt+C
        {HotkeyAction::imageTranslate, {1, ctrlAlt | M::shift}},           // Ctrl+Alt+Shift+S
        {HotkeyAction::translateInput, {0, ctrlAlt}},                      // Ctrl+Alt+A
        {HotkeyAction::toggleMainWindow, {49, ctrlAlt}},                   // Ctrl+Alt+Space
        {HotkeyAction::togglePrivacyMode, {35, M{M::control, M::option}}}, // Alt+Super+P
    };
}

} // namespace quillora
