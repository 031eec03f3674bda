/*
 * Tests the data model behind global hotkeys: modifier sets, key combinations, key names, the
 * actions with their defaults, and the search for conflicts. A combination is a key code plus a
 * modifier bit set, and its display text joins the modifier names and the key name with "+". The
 * flag names do not match what is shown: command appears as Ctrl, option as Alt and control as
 * Super. The defaults test ties the parts together by checking the display, the validity and the
 * conflicts of every default.
 */
#include "core/Hotkeys/HotkeyAction.hpp"
#include "core/Hotkeys/HotkeyConflict.hpp"
#include "core/Hotkeys/KeyCodeNames.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

using namespace quillora;
using M = ModifierFlags;

TEST(HotkeyAction, defaultsAvoidCommonLinuxBindingsAndAreAllUsableGlobally) {
    // The modifiers are written as raw bits: 3 is 1 + 2, Ctrl+Alt; 11 adds 8 for Shift; 6 is 2 +
    // 4, Alt+Super.
    struct Row {
        HotkeyAction action;
        std::uint32_t keyCode, modifiers;
        const char* shown;
    };
    const std::vector<Row> expected = {
        {HotkeyAction::translateSelection, 2, 3, "Ctrl+Alt+D"},
        {HotkeyAction::translateScreenshot, 1, 3, "Ctrl+Alt+S"},
        {HotkeyAction::silentScreenshotOCR, 8, 3, "Ctrl+Alt+C"},
        {HotkeyAction::imageTranslate, 1, 11, "Ctrl+Alt+Shift+S"},
        {HotkeyAction::translateInput, 0, 3, "Ctrl+Alt+A"},
        {HotkeyAction::toggleMainWindow, 49, 3, "Ctrl+Alt+Space"},
        {HotkeyAction::togglePrivacyMode, 35, 6, "Alt+Super+P"},
    };
    const HotkeyMap defaults = defaultHotkeyCombos();
    // Equal sizes, with every expected action found below, mean that there is no default beyond
    // this table.
    ASSERT_EQ(defaults.size(), expected.size());
    for (const Row& row : expected) {
        // Names the action in each failure message of this pass.
        SCOPED_TRACE(std::string(toRaw(row.action)));
        // Must stop the test when the action is absent, since at() would throw on the next line.
        ASSERT_TRUE(defaults.count(row.action));
        const KeyCombo& combo = defaults.at(row.action);
        EXPECT_EQ(combo, (KeyCombo{row.keyCode, M(row.modifiers)}));
        EXPECT_EQ(combo.displayString(), row.shown);
        EXPECT_TRUE(combo.isValidGlobalHotkey());
        // The row's own action is excluded; otherwise each combination would be found as a
        // conflict with itself.
        EXPECT_EQ(HotkeyConflict::conflictingAction(combo, defaults, row.action), std::nullopt)
            << "no two defaults share a combination";
    }
    // These actions start without a combination, so they must be absent from the map, not present
    // with an empty one.
    for (HotkeyAction none :
         {HotkeyAction::ocrFinderImage, HotkeyAction::openReader, HotkeyAction::speakSelection})
        EXPECT_FALSE(defaults.count(none)) << toRaw(none);

    const KeyCombo screenshot = defaults.at(HotkeyAction::translateScreenshot);
    const KeyCombo image = defaults.at(HotkeyAction::imageTranslate);
    EXPECT_EQ(screenshot.keyCode, image.keyCode);
    // Exclusive or leaves the bits that differ: 3 ^ 11 = 8, which is Shift.
    EXPECT_EQ(screenshot.modifiers ^ image.modifiers, M::shift) << "they differ only by Shift";
}

// The table fixes the order of allHotkeyActions too, because both lists are compared by index.
TEST(HotkeyAction, rawValuesAndTitles) {
    const std::vector<std::pair<const char*, const char*>> expected = {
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
    // Stops on a size mismatch before the loop can index past the shorter list.
    ASSERT_EQ(allHotkeyActions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(toRaw(allHotkeyActions[i]), expected[i].first);
        EXPECT_EQ(title(allHotkeyActions[i]), expected[i].second);
        // Text to action must undo action to text. Lookup is case-sensitive, as the capital T
        // below shows, and unknown or empty text gives nullopt.
        EXPECT_EQ(hotkeyActionFromRaw(expected[i].first), allHotkeyActions[i]);
    }
    EXPECT_EQ(hotkeyActionFromRaw("TranslateSelection"), std::nullopt);
    EXPECT_EQ(hotkeyActionFromRaw(""), std::nullopt);
}

TEST(ModifierFlags, setAlgebraAndNamesInAFixedOrder) {
    EXPECT_EQ(M::command.rawValue(), 1u);
    EXPECT_EQ(M::option.rawValue(), 2u);
    EXPECT_EQ(M::control.rawValue(), 4u);
    EXPECT_EQ(M::shift.rawValue(), 8u);
    EXPECT_TRUE(M{}.isEmpty());
    // A bit without a name is kept and counts, so 16 is not empty.
    EXPECT_FALSE(M(16).isEmpty());

    // Inserted as 8, 4, 1, 2, the sum is 15. The names follow neither that order nor the bit
    // values: Shift (8) is shown before Super (4).
    M flags;
    flags.insert(M::shift);
    flags.insert(M::control);
    flags.insert(M::command);
    flags.insert(M::option);
    EXPECT_EQ(flags.rawValue(), 15u);
    EXPECT_EQ(flags.symbols(), "Ctrl+Alt+Shift+Super") << "order does not follow insertion";
    flags.remove(M::shift);
    EXPECT_EQ(flags, (M{M::command, M::option, M::control}));
    EXPECT_EQ(M({M::shift, M::control}).symbols(), "Shift+Super");
    EXPECT_EQ(M{}.symbols(), "");

    // This set is 3. With Alt+Shift, which is 10, the intersection is 2, the symmetric difference
    // 9 (Ctrl and Shift), and adding Shift to the set gives 11.
    const M ctrlAlt{M::command, M::option};
    EXPECT_TRUE(M::option.isSubset(ctrlAlt));
    EXPECT_TRUE(ctrlAlt.isSuperset(M::command));
    EXPECT_FALSE(ctrlAlt.isSubset(M::option));
    EXPECT_TRUE(ctrlAlt.isDisjoint(M{M::control, M::shift}));
    EXPECT_EQ(ctrlAlt.intersection(M{M::option, M::shift}), M::option);
    EXPECT_EQ(ctrlAlt.symmetricDifference(M{M::option, M::shift}), (M{M::command, M::shift}));
    EXPECT_EQ(ctrlAlt.unionWith(M::shift).rawValue(), 11u);
    EXPECT_EQ(ctrlAlt.subtracting(M::command), M::option);
    EXPECT_TRUE(ctrlAlt.contains(M::option));
    // Every bit asked for must be present: Alt is there but Shift is not, so the answer is no.
    EXPECT_FALSE(ctrlAlt.contains(M{M::option, M::shift}));
}

// A code without a name falls back to "Key" and its decimal number. The gaps 10, 52 and 54 lie
// between named codes, so a name cannot be worked out from a range. The largest value checks that
// the number is printed unsigned and not as -1.
TEST(KeyCodeNames, namedCodesAndTheFallback) {
    EXPECT_EQ(KeyCodeNames::count(), 73u);
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "A"},          {1, "S"},
        {9, "V"},          {11, "B"},
        {17, "T"},         {22, "6"},
        {23, "5"},         {24, "="},
        {27, "-"},         {29, "0"},
        {30, "]"},         {33, "["},
        {36, "Return"},    {39, "'"},
        {41, ";"},         {42, "\\"},
        {43, ","},         {47, "."},
        {48, "Tab"},       {49, "Space"},
        {50, "`"},         {51, "Backspace"},
        {53, "Esc"},       {123, "←"},
        {124, "→"},        {125, "↓"},
        {126, "↑"},        {10, "Key10"},
        {52, "Key52"},     {54, "Key54"},
        {96, "F5"},        {122, "F1"},
        {111, "F12"},      {117, "Delete"},
        {121, "PageDown"}, {105, "Key105"},
        {127, "Key127"},   {4294967295u, "Key4294967295"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(KeyCodeNames::name(code), name) << code;
}

TEST(KeyCombo, displayStringUsesLinuxModifierNames) {
    struct Case {
        KeyCombo combo;
        const char* shown;
    };
    // With no modifiers the key name stands alone, without a leading "+". An unnamed key still
    // gets a readable form, as in "Super+Key200".
    const std::vector<Case> cases = {
        {{49, M::option}, "Alt+Space"},
        {{2, M::option}, "Alt+D"},
        {{36, M{M::shift, M::command}}, "Ctrl+Shift+Return"},
        {{200, M::control}, "Super+Key200"},
        {{2, M{}}, "D"},
        {{35, M{M::control, M::option}}, "Alt+Super+P"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.combo.displayString(), c.shown);
}

TEST(KeyCombo, globalHotkeysNeedCtrlAltOrSuper) {
    struct Case {
        M modifiers;
        bool valid;
    };
    // One of the bits 1, 2 or 4 is needed. Shift with the unknown bit 32 is 40, which has none of
    // them and is refused; 0xFFFFFFFF contains them and passes despite its unknown bits.
    const std::vector<Case> cases = {
        {M{}, false},          {M::shift, false},
        {M(16), false},        {M{M::shift} | M(32), false},
        {M::command, true},    {M::option, true},
        {M::control, true},    {M{M::shift, M::option}, true},
        {M(0xFFFFFFFF), true},
    };
    for (const Case& c : cases) {
        KeyCombo combo{2, c.modifiers};
        EXPECT_EQ(combo.isValidGlobalHotkey(), c.valid) << c.modifiers.rawValue();
        // A reason exists exactly when the combination is refused, so the two functions cannot
        // disagree.
        EXPECT_EQ(combo.globalHotkeyRefusal().has_value(), !c.valid) << c.modifiers.rawValue();
    }
    // A function key (F1, F5, F12) alone is refused like any bare key; Shift with it types
    // nothing, so it takes nothing from typing.
    for (std::uint32_t fkey : {122u, 96u, 111u}) {
        EXPECT_FALSE((KeyCombo{fkey, M{}}).isValidGlobalHotkey()) << fkey;
        EXPECT_NE((KeyCombo{fkey, M{}}).globalHotkeyRefusal()->find("修饰键"), std::string::npos);
        EXPECT_TRUE((KeyCombo{fkey, M::shift}).isValidGlobalHotkey()) << fkey;
        EXPECT_TRUE((KeyCombo{fkey, M::command}).isValidGlobalHotkey()) << fkey;
    }
    EXPECT_FALSE((KeyCombo{105, M::shift}).isValidGlobalHotkey()) << "F13 is not grabbed";
    EXPECT_FALSE((KeyCombo{117, M::shift}).isValidGlobalHotkey()) << "Shift+Delete edits text";
    const KeyCombo shiftOnly{2, M::shift}, bare{2, M{}};
    // The reason states the rule as it is: Shift alone goes with F1–F12 only.
    EXPECT_EQ(shiftOnly.globalHotkeyRefusal(),
              "只按 Shift 的组合会与正常输入冲突，全局快捷键需要包含 Ctrl、Alt 或 Super；"
              "F1–F12 例外，可只配 Shift。");
    // A bare key gets a reason that asks for a modifier; the Shift rule above would not fit it.
    EXPECT_NE(bare.globalHotkeyRefusal()->find("修饰键"), std::string::npos);
}

TEST(KeyCombo, jsonFormRoundTripsAndRejectsWrongMembers) {
    const KeyCombo combo{15, M{M::command, M::option}};
    // The JSON library sorts object keys by name, which makes the dumped text stable. Modifiers
    // are stored as raw bits, not as names.
    EXPECT_EQ(combo.toJSON().dump(), R"({"keyCode":15,"modifiers":3})");
    EXPECT_EQ(KeyCombo::fromJSON(combo.toJSON()), combo);
    // The full 32-bit range survives, including modifier bits that have no name.
    EXPECT_EQ(KeyCombo::fromJSON(
                  nlohmann::json::parse(R"({"keyCode":4294967295,"modifiers":4294967295})")),
              (KeyCombo{4294967295u, M(4294967295u)}));
    // Every string here is valid JSON, so the parser accepts it and fromJSON has to refuse it,
    // with nullopt and not an exception. Types are strict: 15.0 is a floating-point value to the
    // library, and true is not taken as 1.
    for (const char* bad :
         {R"({"keyCode":15})", R"({"modifiers":3})", R"({"keyCode":15,"modifiers":-3})",
          R"({"keyCode":15,"modifiers":null})", R"({"keyCode":true,"modifiers":3})",
          R"({"keyCode":15.0,"modifiers":3})", R"([15,3])", "15"})
        EXPECT_EQ(KeyCombo::fromJSON(nlohmann::json::parse(bad)), std::nullopt) << bad;
}

TEST(HotkeyConflict, findsAnotherHolderAndSkipsTheExcludedAction) {
    const KeyCombo altD{2, M::option};
    // Two actions share Alt+D on purpose, so that excluding one must reveal the other.
    const HotkeyMap mapping = {
        {HotkeyAction::translateSelection, altD},
        {HotkeyAction::translateInput, altD},
        {HotkeyAction::openReader, {15, M::command}},
    };
    auto any = HotkeyConflict::conflictingAction(altD, mapping);
    ASSERT_TRUE(any);
    // Without an exclusion either holder is a right answer, so the test does not depend on the
    // order in which the map is searched.
    EXPECT_TRUE(*any == HotkeyAction::translateSelection || *any == HotkeyAction::translateInput);

    EXPECT_EQ(HotkeyConflict::conflictingAction(altD, mapping, HotkeyAction::translateSelection),
              HotkeyAction::translateInput);
    EXPECT_EQ(HotkeyConflict::conflictingAction(altD, mapping, HotkeyAction::translateInput),
              HotkeyAction::translateSelection);
    EXPECT_EQ(
        HotkeyConflict::conflictingAction({15, M::command}, mapping, HotkeyAction::openReader),
        std::nullopt)
        << "an action's own combination is no conflict";
    EXPECT_EQ(HotkeyConflict::conflictingAction({15, M{M::command, M::shift}}, mapping),
              std::nullopt)
        << "the modifier set must match exactly";
    EXPECT_EQ(HotkeyConflict::conflictingAction({3, M::option}, mapping), std::nullopt);
    EXPECT_EQ(HotkeyConflict::conflictingAction(altD, {}), std::nullopt);
}

TEST(KeyCombo, hashesAndComparesFieldByField) {
    // Four entries hold one duplicate, so three remain. This needs equal combinations to have
    // equal hashes, and a difference in key or modifiers alone to keep them apart.
    std::unordered_set<KeyCombo> set = {
        {2, M::option}, {2, M::option}, {2, M::command}, {3, M::option}};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_NE((KeyCombo{2, M::option}), (KeyCombo{2, M{M::option, M::shift}}));
}
