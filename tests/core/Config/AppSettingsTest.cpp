/*
 * Checks the settings facade on top of a defaults store kept in a temporary file: what each
 * setting reads when nothing is stored, how odd stored values are read, what a write puts in the
 * store and what a reset leaves behind. A table with one row per key drives the main test through
 * the fresh, stored, restarted and reset stages, in that order and on the same store. Other tests
 * cover clamping, slot lists, enumerations, fallbacks, change notifications and the
 * locale-dependent mirror default. Many of them write to UserDefaults directly, because values
 * that bypass the setters must still read back normalised.
 */
#include "core/Config/AppSettings.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Config/HotkeyMapCodec.hpp"
#include "tests/support/TempDir.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace quillora;

namespace {

// A locale that makes the mirror default false, so the fresh values below do not depend on
// the machine running the tests.
const SystemLocale usLocale{"US", {"en-US"}};

// Type-exact rendering: 20 and 20.0 differ, a string differs from the same text as data.
std::string shown(const DefaultsValue& v) {
    return v.toJSON().dump();
}

// Encodes the map again after the facade has decoded it, so the row compares what was understood
// and not the stored bytes. Unknown actions disappear this way.
DefaultsValue hotkeysShown(const AppSettings& s) {
    return DefaultsValue(HotkeyMapCodec::encode(s.currentHotkeys()));
}

// The expectations for one key: its value with nothing stored, a raw value put straight into the
// store, and what the getter must make of that. "registered" tells whether the store itself
// answers for the key before anything is written; for the other keys the getter has to supply the
// fresh value.
struct KeyRow {
    std::string key;
    // Appears only in failure traces.
    std::string type;
    bool registered;
    DefaultsValue fresh;
    DefaultsValue storedBehindTheBack;
    DefaultsValue readsAs;
    std::function<DefaultsValue(const AppSettings&)> read;
};

// The rows follow the order of AppSettings::keys(), which the main test compares position by
// position, so a new key has to be added at the same place in both.
std::vector<KeyRow> keyTable() {
    using V = DefaultsValue;
    using S = const AppSettings&;
    // Eight items, two of them empty. Dropping the empty ones leaves six, and the limit of five
    // then cuts off "e".
    const std::vector<std::string> sixSlots = {"", "cloud.deepl", "", "a", "b", "c", "d", "e"};
    // Several stored values are of another type, unknown or out of range. "YES" and 1 read as
    // true, "Dark" and "pirate" fall back to the defaults, a speech rate of 0.9 becomes 0.65 and a
    // font size of 40 becomes 20.0. The double-tap interval of 5000 comes back unchanged.
    return {
        {"settings.sourceLanguage", "string", true, "auto", "ja", "ja",
         [](S s) { return V(s.sourceLanguage()); }},
        {"settings.targetLanguage", "string", true, "zh-Hans", "en", "en",
         [](S s) { return V(s.targetLanguage()); }},
        {"settings.appearance", "Appearance", true, "system", "Dark", "system",
         [](S s) { return V(std::string(toRaw(s.appearance()))); }},
        {"settings.clipboardMonitoring", "bool", true, false, "YES", true,
         [](S s) { return V(s.clipboardMonitoring()); }},
        {"settings.privacyMode", "bool", true, false, true, true,
         [](S s) { return V(s.privacyMode()); }},
        {"settings.launchAtLogin", "bool", true, false, 1, true,
         [](S s) { return V(s.launchAtLogin()); }},
        {"settings.defaultEngineID", "string", true, "local.fast", "cloud.deepl", "cloud.deepl",
         [](S s) { return V(s.defaultEngineID()); }},
        {"settings.confirmBeforeCloud", "bool", true, true, false, false,
         [](S s) { return V(s.confirmBeforeCloud()); }},
        {"settings.hotkeys", "hot-key map", false, V(HotkeyMapCodec::encode(defaultHotkeyCombos())),
         V::data(
             R"({"openReader":{"keyCode":15,"modifiers":3},"noSuchAction":{"keyCode":1,"modifiers":1}})"),
         V(std::string(R"({"openReader":{"keyCode":15,"modifiers":3}})")), hotkeysShown},
        {"settings.hasCompletedOnboarding", "bool", true, false, true, true,
         [](S s) { return V(s.hasCompletedOnboarding()); }},
        {"settings.preferredLocalModelID", "string", true, "local.llm.qwen3-4b",
         "local.llm.qwen2.5-7b", "local.llm.qwen2.5-7b",
         [](S s) { return V(s.preferredLocalModelID()); }},
        {"settings.translationPersona", "TranslationPersona", true, "standard", "pirate",
         "standard", [](S s) { return V(std::string(toRaw(s.translationPersona()))); }},
        {"settings.preferModelMirror", "bool", true, false, true, true,
         [](S s) { return V(s.preferModelMirror()); }},
        {"settings.vocabularyAutoCapture", "bool", true, true, false, false,
         [](S s) { return V(s.vocabularyAutoCapture()); }},
        {"settings.doubleTapModifierEnabled", "bool", true, false, true, true,
         [](S s) { return V(s.doubleTapModifierEnabled()); }},
        {"settings.doubleTapModifier", "Modifier", true, "option", "fn", "option",
         [](S s) { return V(std::string(toRaw(s.doubleTapModifier()))); }},
        {"settings.doubleTapIntervalMs", "integer", true, 350, 5000, 5000,
         [](S s) { return V(static_cast<long long>(s.doubleTapIntervalMs())); }},
        {"settings.menuBarLeftClickAction", "MenuBarClickAction", true, "menu",
         "translateClipboard", "translateClipboard",
         [](S s) { return V(std::string(toRaw(s.menuBarLeftClickAction()))); }},
        {"settings.translationSlots", "string array", false,
         V(AppSettings::defaultTranslationSlots()), V(sixSlots),
         V(std::vector<std::string>{"cloud.deepl", "a", "b", "c", "d"}),
         [](S s) { return V(s.translationSlots()); }},
        {"settings.speechRate", "double", true, 0.5, 0.9, 0.65,
         [](S s) { return V(s.speechRate()); }},
        {"settings.ttsServiceID", "string", false, "tts.system", "tts.azure", "tts.azure",
         [](S s) { return V(s.ttsServiceID()); }},
        {"settings.selectionResultStyle", "SelectionResultStyle", false, "fullWindow",
         "compactPopup", "compactPopup",
         [](S s) { return V(std::string(toRaw(s.selectionResultStyle()))); }},
        {"settings.dictionaryCardCollapsed", "bool", false, false, true, true,
         [](S s) { return V(s.dictionaryCardCollapsed()); }},
        {"settings.ocrStitchHintShown", "bool", false, false, true, true,
         [](S s) { return V(s.ocrStitchHintShown()); }},
        {"settings.readerEngineID", "string", false, "local.fast", "cloud.claude", "cloud.claude",
         [](S s) { return V(s.readerEngineID()); }},
        {"settings.readerTargetLanguage", "string", false, "zh-Hans", "ja", "ja",
         [](S s) { return V(s.readerTargetLanguage()); }},
        {"settings.readerLayout", "ReaderLayout", false, "stacked", "sideBySide", "sideBySide",
         [](S s) { return V(std::string(toRaw(s.readerLayout()))); }},
        {"settings.readerFontSize", "double", false, 13.0, 40, 20.0,
         [](S s) { return V(s.readerFontSize()); }},
    };
}

class AppSettingsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in declaration
    // order.
    std::filesystem::path file = dir / "defaults.json";
};

} // namespace

TEST_F(AppSettingsTest, everyKeyHasItsDefaultItsReadNormalisationAndItsReset) {
    const auto table = keyTable();
    ASSERT_EQ(table.size(), 28u);
    // Both sizes are asserted first, so that indexing keys() by table position stays in range.
    ASSERT_EQ(AppSettings::keys().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(AppSettings::keys()[i], table[i].key) << "reset order";

    UserDefaults defaults(file);
    // Three keys outside the "settings." prefix, which the reset further down must leave alone.
    defaults.set("keep me", "engines.baseURL.cloud.openai");
    defaults.set(std::vector<std::string>{"local.llm.qwen3-4b"}, "models.installed");
    defaults.set(3, "metrics.weekly");
    // Constructing the facade registers the defaults. The loop below shows that they are visible
    // through object() but are not persistent values.
    AppSettings settings(defaults, usLocale);

    int registered = 0;
    for (const KeyRow& row : table) {
        SCOPED_TRACE(row.key + " (" + row.type + ")");
        EXPECT_EQ(shown(row.read(settings)), shown(row.fresh)) << "fresh value";
        EXPECT_EQ(defaults.object(row.key).has_value(), row.registered) << "registered default";
        EXPECT_FALSE(defaults.hasPersistentValue(row.key)) << "registration never writes";
        // Adds one for each registered row; the remaining ten of the 28 keys have no value in the
        // store until one is written.
        registered += row.registered;
    }
    EXPECT_EQ(registered, 18);

    // Everything is stored before anything is read, so the reader rows also show that their own
    // values win over the general engine and target language stored beside them.
    for (const KeyRow& row : table)
        defaults.set(row.storedBehindTheBack, row.key);
    for (const KeyRow& row : table) {
        SCOPED_TRACE(row.key + " (" + row.type + ")");
        EXPECT_EQ(shown(row.read(settings)), shown(row.readsAs))
            << "stored behind the facade's back";
    }
    {
        // The values live in the file, not in the facade: a restart reads the same.
        ASSERT_TRUE(defaults.flush()); // as at a quit
        // A second store on the same file sees only what the flush wrote, which stands in for a
        // restart.
        UserDefaults reloaded(file);
        AppSettings again(reloaded, usLocale);
        for (const KeyRow& row : table)
            EXPECT_EQ(shown(row.read(again)), shown(row.readsAs)) << row.key << " after a restart";
    }

    // Reset removes the stored values without writing defaults in their place, so each getter
    // returns to its fresh value.
    settings.reset();
    for (const KeyRow& row : table) {
        SCOPED_TRACE(row.key);
        EXPECT_FALSE(defaults.hasPersistentValue(row.key));
        EXPECT_EQ(shown(row.read(settings)), shown(row.fresh)) << "fresh value again";
    }
    EXPECT_EQ(defaults.persistentDomain().size(), 3u) << "keys of other prefixes are untouched";
    EXPECT_EQ(defaults.string("engines.baseURL.cloud.openai"), "keep me");
    ASSERT_TRUE(defaults.flush()); // as at a quit
    // Read without a facade this time: the removals must have reached the file, not only the
    // memory of the first store.
    UserDefaults reloaded(file);
    for (const KeyRow& row : table)
        EXPECT_FALSE(reloaded.hasPersistentValue(row.key)) << row.key;
}

TEST_F(AppSettingsTest, numbersAreClampedOnWriteAndOnRead) {
    UserDefaults defaults(file);
    AppSettings s(defaults, usLocale);
    // A value passed to the setter and the value that must then be in the store.
    struct Case {
        double written, stored;
    };
    // The speech rate is kept within 0.3 to 0.65. Writing 0.0 stores the lower bound, 0.3, whereas
    // a 0.0 already in the store reads as the default, as the read cases below show.
    for (Case c :
         {Case{0.1, 0.3}, Case{1.0, 0.65}, Case{0.42, 0.42}, Case{0.0, 0.3}, Case{-5, 0.3}}) {
        s.setSpeechRate(c.written);
        // The store is checked apart from the getter, because the getter clamps too and would hide
        // a value written unclamped.
        EXPECT_EQ(defaults.object("settings.speechRate"), DefaultsValue(c.stored)) << c.written;
        EXPECT_DOUBLE_EQ(s.speechRate(), c.stored);
    }
    // The font size is kept within 11 to 20; values inside the range, such as 14.5, are not
    // rounded.
    for (Case c : {Case{5, 11}, Case{40, 20}, Case{14.5, 14.5}}) {
        s.setReaderFontSize(c.written);
        EXPECT_EQ(defaults.object("settings.readerFontSize"), DefaultsValue(c.stored)) << c.written;
    }
    // One raw value is stored under both keys, and each getter applies its own range to it.
    struct ReadCase {
        DefaultsValue stored;
        double speech, font;
    };
    // A stored zero counts as unset and gives the defaults 0.5 and 13, while 0.2 is a real value
    // and is raised to 0.3 and 11. Text that holds a number is converted, so "0.31" gives 0.31 and
    // 11; other text gives the defaults.
    for (const ReadCase& c :
         {ReadCase{0.0, 0.5, 13}, ReadCase{0, 0.5, 13}, ReadCase{5.0, 0.65, 11},
          ReadCase{40, 0.65, 20}, ReadCase{0.2, 0.3, 11}, ReadCase{"0.31", 0.31, 11},
          ReadCase{"not a number", 0.5, 13}, ReadCase{-1.0, 0.3, 11}}) {
        defaults.set(c.stored, "settings.speechRate");
        defaults.set(c.stored, "settings.readerFontSize");
        EXPECT_DOUBLE_EQ(s.speechRate(), c.speech) << shown(c.stored);
        EXPECT_DOUBLE_EQ(s.readerFontSize(), c.font) << shown(c.stored);
    }
    // Not a number never reaches the store, where it would turn into a null on disk.
    s.setSpeechRate(std::nan(""));
    s.setReaderFontSize(std::nan(""));
    // The loop above left -1.0 under both keys, so setting NaN has to remove the stored value and
    // not merely skip the write. The getters then return the defaults.
    EXPECT_FALSE(defaults.hasPersistentValue("settings.speechRate"));
    EXPECT_FALSE(defaults.hasPersistentValue("settings.readerFontSize"));
    EXPECT_DOUBLE_EQ(s.speechRate(), 0.5);
    EXPECT_DOUBLE_EQ(s.readerFontSize(), 13);
}

TEST_F(AppSettingsTest, translationSlotsDropEmptiesKeepFiveAndNeverStoreAnEmptyList) {
    UserDefaults defaults(file);
    AppSettings s(defaults, usLocale);
    using Slots = std::vector<std::string>;
    s.setTranslationSlots({"", "cloud.deepl", "", "local.fast", "dict.cambridge", "cloud.openai",
                           "cloud.claude", "cloud.gemini"});
    // Of the eight items passed in, two are empty and six remain. The first five are kept in their
    // order, and "cloud.gemini" is dropped.
    const Slots five = {"cloud.deepl", "local.fast", "dict.cambridge", "cloud.openai",
                        "cloud.claude"};
    // Checked in the store first: the getter filters as well and would hide an unfiltered write.
    EXPECT_EQ(defaults.stringArray("settings.translationSlots"), five);
    EXPECT_EQ(s.translationSlots(), five);

    // Nothing is left after the empty item is dropped, so the default list is stored, just as for
    // an empty list.
    s.setTranslationSlots({""});
    EXPECT_EQ(defaults.stringArray("settings.translationSlots"),
              AppSettings::defaultTranslationSlots());
    s.setTranslationSlots({});
    EXPECT_EQ(defaults.stringArray("settings.translationSlots"),
              AppSettings::defaultTranslationSlots());

    s.setTranslationSlots({"cloud.deepl", "cloud.deepl"});
    EXPECT_EQ(s.translationSlots(), (Slots{"cloud.deepl", "cloud.deepl"})) << "duplicates are kept";

    // Each of these reads as the whole default list. A single item that is not a string, such as
    // the 3, discards the entire array, including the valid "cloud.deepl" beside it.
    for (const DefaultsValue& bad :
         {DefaultsValue(DefaultsValue::Array{"cloud.deepl", 3}), DefaultsValue("cloud.deepl"),
          DefaultsValue(DefaultsValue::Array{}), DefaultsValue(Slots{"", ""})}) {
        defaults.set(bad, "settings.translationSlots");
        EXPECT_EQ(s.translationSlots(), AppSettings::defaultTranslationSlots()) << shown(bad);
    }
}

TEST_F(AppSettingsTest, enumerationsAreStoredByRawValueAndEveryCaseRoundTrips) {
    UserDefaults defaults(file);
    AppSettings s(defaults, usLocale);
    for (auto v : AppSettings::allAppearances) {
        s.setAppearance(v);
        // The raw string is checked as well as the round trip, because a file written earlier can
        // be read only while these strings stay the same.
        EXPECT_EQ(defaults.string("settings.appearance"), std::string(toRaw(v)));
        EXPECT_EQ(s.appearance(), v);
    }
    for (auto v : AppSettings::allMenuBarClickActions) {
        s.setMenuBarLeftClickAction(v);
        EXPECT_EQ(defaults.string("settings.menuBarLeftClickAction"), std::string(toRaw(v)));
        EXPECT_EQ(s.menuBarLeftClickAction(), v);
    }
    for (auto v : {AppSettings::SelectionResultStyle::compactPopup,
                   AppSettings::SelectionResultStyle::fullWindow}) {
        s.setSelectionResultStyle(v);
        EXPECT_EQ(s.selectionResultStyle(), v);
    }
    // The loop ends with fullWindow, so that is what remains stored. It is also the fresh value,
    // yet setting it still writes it.
    EXPECT_EQ(defaults.string("settings.selectionResultStyle"), "fullWindow");
    for (auto v : ModifierDoubleTapDetector::allModifiers) {
        s.setDoubleTapModifier(v);
        EXPECT_EQ(defaults.string("settings.doubleTapModifier"), std::string(toRaw(v)));
        EXPECT_EQ(s.doubleTapModifier(), v);
    }
    for (auto v : allTranslationPersonas) {
        s.setTranslationPersona(v);
        EXPECT_EQ(s.translationPersona(), v);
    }
    for (auto v : allReaderLayouts) {
        s.setReaderLayout(v);
        EXPECT_EQ(defaults.string("settings.readerLayout"), std::string(toRaw(v)));
        EXPECT_EQ(s.readerLayout(), v);
    }
    EXPECT_EQ(label(AppSettings::MenuBarClickAction::menu), "显示菜单");
    EXPECT_EQ(label(AppSettings::MenuBarClickAction::mainWindow), "打开主面板");
    EXPECT_EQ(label(AppSettings::MenuBarClickAction::translateClipboard), "翻译剪贴板");
    EXPECT_EQ(toRaw(AppSettings::MenuBarClickAction::translateClipboard), "translateClipboard");
    // Raw values must match exactly: a different capital letter or an empty string gives no value
    // instead of a guess.
    EXPECT_EQ(appearanceFromRaw("Dark"), std::nullopt);
    EXPECT_EQ(readerLayoutFromRaw("SideBySide"), std::nullopt);
    EXPECT_EQ(readerLayoutFromRaw("translationOnly"), ReaderLayout::translationOnly);
    EXPECT_EQ(selectionResultStyleFromRaw(""), std::nullopt);
}

TEST_F(AppSettingsTest, readerFallsBackToTheGeneralEngineAndTargetWithoutTouchingThem) {
    UserDefaults defaults(file);
    AppSettings s(defaults, usLocale);
    // Only the general settings are written here, so the reader getters have nothing of their own
    // and follow them.
    s.setDefaultEngineID("cloud.deepl");
    s.setTargetLanguage("en");
    EXPECT_EQ(s.readerEngineID(), "cloud.deepl");
    EXPECT_EQ(s.readerTargetLanguage(), "en");

    s.setReaderEngineID("cloud.claude");
    s.setReaderTargetLanguage("ja");
    // Choosing a reader engine and language must not write through to the general settings.
    EXPECT_EQ(s.defaultEngineID(), "cloud.deepl");
    EXPECT_EQ(s.targetLanguage(), "en");
    EXPECT_EQ(s.readerEngineID(), "cloud.claude");
    EXPECT_EQ(s.readerTargetLanguage(), "ja");

    s.setDefaultEngineID("cloud.gemini");
    EXPECT_EQ(s.readerEngineID(), "cloud.claude") << "the reader's own choice stays";
}

TEST_F(AppSettingsTest, preferredModelPostsOnlyWhenItChanges) {
    // With this main thread, queued work runs only when runPending() is called, so the test
    // decides when notifications arrive.
    auto main = std::make_shared<ManualMainThread>();
    ScopedMainThread scope(main);
    int posts = 0;
    auto observation = NotificationHub::shared().addObserver(localModelsDidChangeNotification,
                                                             [&](const auto& note) {
                                                                 EXPECT_TRUE(note.userInfo.empty());
                                                                 ++posts;
                                                             });

    UserDefaults defaults(file);
    AppSettings s(defaults, usLocale);
    // Equals what the getter already returns with nothing stored, so the setter must neither write
    // nor post.
    s.setPreferredLocalModelID("local.llm.qwen3-4b"); // the implicit default
    // Runs the queue before asserting zero; otherwise a post still waiting there would go
    // unnoticed.
    main->runPending();
    EXPECT_EQ(posts, 0);
    EXPECT_FALSE(defaults.hasPersistentValue("settings.preferredLocalModelID"))
        << "nothing written";

    s.setPreferredLocalModelID("local.llm.hunyuan-mt-7b");
    main->runPending();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(defaults.string("settings.preferredLocalModelID"), "local.llm.hunyuan-mt-7b");

    // The same value again is no change, so the count stays at one.
    s.setPreferredLocalModelID("local.llm.hunyuan-mt-7b");
    main->runPending();
    EXPECT_EQ(posts, 1);
}

TEST(AppSettingsMirror, defaultPreferMirrorFollowsRegionThenFirstLanguage) {
    // The expected mirror default for a system region, which may be absent, and a list of
    // preferred languages.
    struct Case {
        std::optional<std::string> region;
        std::vector<std::string> languages;
        bool expected;
    };
    // Region "CN" alone is enough. Otherwise only the first language counts, and it must be
    // simplified Chinese or name the region CN: "zh-Hans-US" and "en-CN" pass, while "zh-Hans-CN"
    // in second place does not. Letter case matters, so "cn", "zh-hans-US" and "en-cn" all give
    // false.
    const std::vector<Case> cases = {
        {"CN", {}, true},
        {"CN", {"en-US"}, true},
        {"US", {"zh-Hans-US", "en-US"}, true},
        {"US", {"en-CN"}, true},
        {"US", {"zh-Hant-TW"}, false},
        {"US", {"en-US", "zh-Hans-CN"}, false},
        {"US", {"zh-hans-US"}, false},
        {"US", {"en-cn"}, false},
        {"cn", {}, false},
        {std::nullopt, {}, false},
        {std::nullopt, {"zh-Hans"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppSettings::defaultPreferMirror(c.region, c.languages), c.expected)
            << c.region.value_or("(none)") << " "
            << (c.languages.empty() ? "" : c.languages.front());
}

TEST_F(AppSettingsTest, mirrorRegistrationIsComputedAnewFromTheLocaleOnEachConstruction) {
    UserDefaults defaults(file);
    // Each facade here is a temporary on the same store. The second one registers its own default
    // over the first, so the answer follows the new locale although nothing was written.
    EXPECT_FALSE(AppSettings(defaults, usLocale).preferModelMirror());
    EXPECT_TRUE(AppSettings(defaults, SystemLocale{"CN", {"zh-Hans-CN"}}).preferModelMirror());
    EXPECT_FALSE(defaults.hasPersistentValue("settings.preferModelMirror"));
    // One temporary facade writes the choice and another reads it, so it lives in the store and
    // not in the object. It outranks the false that usLocale registers.
    AppSettings(defaults, usLocale).setPreferModelMirror(true);
    EXPECT_TRUE(AppSettings(defaults, usLocale).preferModelMirror()) << "the user's choice wins";
}
