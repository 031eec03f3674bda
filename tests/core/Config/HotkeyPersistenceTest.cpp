/*
 * Checks how AppSettings keeps hot keys in a UserDefaults store, as one JSON data blob mapping
 * action names to key codes and modifier bits. A fixture gives each test a new store and settings
 * on a temporary file. Tests either change hot keys through the settings and inspect the blob, or
 * plant a blob and read the resulting map. Without a readable blob the built-in combinations
 * answer; a readable one replaces them as a whole, so an action absent from it has no hot key.
 */
#include "core/Config/AppSettings.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using M = ModifierFlags;

namespace {

// A fixed locale keeps the results from depending on the language and region of the machine
// running the tests.
const SystemLocale usLocale{"US", {"en-US"}};
// Tests plant and inspect raw values here, so this must equal the key AppSettings uses.
constexpr const char* hotkeysKey = "settings.hotkeys";

std::string describe(const HotkeyMap& map) {
    std::string out;
    for (const auto& [action, combo] : map)
        out += std::string(toRaw(action)) + "=" + combo.displayString() + " ";
    return out.empty() ? "(empty)" : out;
}

class HotkeyPersistence : public ::testing::Test {
protected:
    // Members are built in this order and each needs the one before it: folder, file path, store,
    // settings. Destruction runs backwards, so the store is gone before its folder.
    test::TempDir dir;
    std::filesystem::path file = dir / "defaults.json";
    UserDefaults defaults{file};
    AppSettings settings{defaults, usLocale};

    // Reads the blob straight from the store, so a test sees what was written, not how AppSettings
    // interprets it. Text that is not JSON makes parse throw, which fails the test.
    nlohmann::json storedObject() {
        auto data = defaults.object(hotkeysKey);
        EXPECT_TRUE(data && data->is<DefaultsValue::Data>())
            << "stored as a data blob, not a string";
        return nlohmann::json::parse(data->dataAsString().value_or(""));
    }
};

} // namespace

TEST_F(HotkeyPersistence, nothingStoredMeansTheDefaults) {
    EXPECT_EQ(settings.currentHotkeys(), defaultHotkeyCombos());
    EXPECT_EQ(settings.hotkey(HotkeyAction::translateSelection),
              (KeyCombo{2, M{M::command, M::option}}));
    EXPECT_EQ(settings.hotkey(HotkeyAction::openReader), std::nullopt);
    EXPECT_FALSE(defaults.hasPersistentValue(hotkeysKey));
}

TEST_F(HotkeyPersistence, firstChangeWritesTheRemainingDefaultsAndSurvivesARestart) {
    settings.setHotkey(std::nullopt, HotkeyAction::translateSelection);
    nlohmann::json stored = storedObject();
    // A removal is recorded by absence, so the first change has to write out the other defaults
    // too: seven built-in combinations less the removed one leave six.
    EXPECT_EQ(stored.size(), 6u);
    EXPECT_FALSE(stored.contains("translateSelection"));
    EXPECT_EQ(stored["toggleMainWindow"], (nlohmann::json{{"keyCode", 49}, {"modifiers", 3}}));
    EXPECT_EQ(settings.hotkey(HotkeyAction::translateSelection), std::nullopt);

    const KeyCombo reader{15, M{M::command, M::shift}};
    settings.setHotkey(reader, HotkeyAction::openReader);
    const KeyCombo privacy{35, M{M::command, M::option, M::shift}};
    settings.setHotkey(privacy, HotkeyAction::togglePrivacyMode);

    ASSERT_TRUE(defaults.flush()); // as at a quit
    UserDefaults reloaded(file);
    AppSettings again(reloaded, usLocale);
    HotkeyMap expected = defaultHotkeyCombos();
    expected.erase(HotkeyAction::translateSelection);
    expected[HotkeyAction::openReader] = reader;
    expected[HotkeyAction::togglePrivacyMode] = privacy;
    EXPECT_EQ(again.currentHotkeys(), expected) << describe(again.currentHotkeys());
    EXPECT_EQ(again.hotkey(HotkeyAction::translateSelection), std::nullopt)
        << "a removal stays removed";
}

TEST_F(HotkeyPersistence, storedFormIsCompactJSONKeyedByRawValue) {
    settings.setHotkey(KeyCombo{2, M::option}, HotkeyAction::translateSelection);
    std::string bytes = defaults.object(hotkeysKey)->dataAsString().value();
    EXPECT_EQ(bytes.find_first_of(" \n\t"), std::string::npos) << bytes;
    nlohmann::json stored = nlohmann::json::parse(bytes);
    EXPECT_EQ(stored["translateSelection"],
              nlohmann::json::parse(R"({"keyCode":2,"modifiers":2})"));
    for (const auto& [name, value] : stored.items()) {
        EXPECT_TRUE(hotkeyActionFromRaw(name).has_value()) << name;
        EXPECT_EQ(value.size(), 2u) << name;
    }
}

// Two kinds of bad entry are told apart. A well-formed combination that is not allowed costs just
// its own action, which gets its default or, lacking one, nothing. An entry of the wrong shape
// discards the whole map in favour of the defaults, even under an unknown name.
TEST_F(HotkeyPersistence, storedMapsAreReadWithoutMergingAndUnreadableOnesGiveTheDefaults) {
    const auto defaultsMap = defaultHotkeyCombos();
    const HotkeyMap readerOnly = {{HotkeyAction::openReader, {15, M{M::command, M::option}}}};
    // One entry, not the full default map: when translateSelection is stored without modifiers its
    // own default returns, while actions the blob does not name stay without a hot key.
    const HotkeyMap selectionDefault = {
        {HotkeyAction::translateSelection, defaultsMap.at(HotkeyAction::translateSelection)}};
    struct Case {
        const char* what;
        DefaultsValue stored;
        HotkeyMap expected;
    };
    // Modifier bits are command 1, option 2, control 4 and shift 8, so 3 means command with
    // option. Key code 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit integer
    // holds; it must be rejected, not wrapped to 0.
    const std::vector<Case> cases = {
        {"an empty object: no action has a hot key", DefaultsValue::data("{}"), {}},
        {"unknown member names are skipped",
         DefaultsValue::data(
             R"({"openReader":{"keyCode":15,"modifiers":3},"bogus":{"keyCode":1,"modifiers":1}})"),
         readerOnly},
        {"extra members of a combination are ignored",
         DefaultsValue::data(R"({"openReader":{"modifiers":3,"keyCode":15,"note":"x"}})"),
         readerOnly},
        {"Alt alone is a valid global modifier",
         DefaultsValue::data(R"({"translateSelection":{"keyCode":2,"modifiers":2}})"),
         {{HotkeyAction::translateSelection, {2, M::option}}}},
        {"no modifier: the action keeps its default",
         DefaultsValue::data(R"({"translateSelection":{"keyCode":2,"modifiers":0}})"),
         selectionDefault},
        {"a bare function key: the action keeps its default",
         DefaultsValue::data(R"({"translateSelection":{"keyCode":96,"modifiers":0}})"),
         selectionDefault},
        {"Shift with a function key is a hot key",
         DefaultsValue::data(R"({"translateSelection":{"keyCode":96,"modifiers":8}})"),
         {{HotkeyAction::translateSelection, {96, M::shift}}}},
        {"Shift alone: the action keeps its default",
         DefaultsValue::data(R"({"translateSelection":{"keyCode":2,"modifiers":8}})"),
         selectionDefault},
        {"Shift alone on an action without a default: no hot key",
         DefaultsValue::data(
             R"({"openReader":{"keyCode":15,"modifiers":8},"translateInput":{"keyCode":0,"modifiers":4}})"),
         {{HotkeyAction::translateInput, {0, M::control}}}},
        {"not JSON", DefaultsValue::data("{\"translateSelection\":"), defaultsMap},
        {"empty data", DefaultsValue::data(""), defaultsMap},
        {"a JSON array", DefaultsValue::data("[]"), defaultsMap},
        {"a member without modifiers", DefaultsValue::data(R"({"openReader":{"keyCode":15}})"),
         defaultsMap},
        {"a negative key code",
         DefaultsValue::data(R"({"openReader":{"keyCode":-1,"modifiers":3}})"), defaultsMap},
        {"a key code beyond 32 bits",
         DefaultsValue::data(R"({"openReader":{"keyCode":4294967296,"modifiers":3}})"),
         defaultsMap},
        {"a fractional key code",
         DefaultsValue::data(R"({"openReader":{"keyCode":1.5,"modifiers":3}})"), defaultsMap},
        {"a key code as text",
         DefaultsValue::data(R"({"openReader":{"keyCode":"15","modifiers":3}})"), defaultsMap},
        {"a bad value under an unknown name spoils the map",
         DefaultsValue::data(R"({"openReader":{"keyCode":15,"modifiers":3},"bogus":7})"),
         defaultsMap},
        {"JSON text stored as a string, not data",
         DefaultsValue(R"({"openReader":{"keyCode":15,"modifiers":3}})"), defaultsMap},
    };
    // One settings object serves all the cases, so currentHotkeys has to follow each newly stored
    // value instead of repeating an earlier answer.
    for (const Case& c : cases) {
        defaults.set(c.stored, hotkeysKey);
        EXPECT_EQ(settings.currentHotkeys(), c.expected)
            << c.what << ": " << describe(settings.currentHotkeys());
    }
}

// The planted bytes can still be read back as they were; the change to openReader then replaces
// them with the full default map plus that one entry.
TEST_F(HotkeyPersistence, unreadableDataStaysUntilTheNextChangeWhichStartsFromTheDefaults) {
    defaults.set(DefaultsValue::data("garbage"), hotkeysKey);
    EXPECT_EQ(defaults.object(hotkeysKey), DefaultsValue::data("garbage"));
    settings.setHotkey(KeyCombo{15, M::command}, HotkeyAction::openReader);
    HotkeyMap expected = defaultHotkeyCombos();
    expected[HotkeyAction::openReader] = {15, M::command};
    EXPECT_EQ(settings.currentHotkeys(), expected);
}

TEST_F(HotkeyPersistence, refusesToStoreCombinationsWithoutCtrlAltOrSuper) {
    settings.setHotkey(KeyCombo{15, M{M::control, M::shift}}, HotkeyAction::openReader);
    // A valid combination is stored first, so an unchanged blob afterwards shows that a refusal
    // neither overwrites nor clears the earlier value.
    const auto before = defaults.object(hotkeysKey);
    // Shift alone is not enough, nor is bit 16, which is none of the four modifiers used above.
    for (KeyCombo bad :
         {KeyCombo{15, M{}}, KeyCombo{15, M::shift}, KeyCombo{15, M(16)}, KeyCombo{122, M{}}}) {
        try {
            settings.setHotkey(bad, HotkeyAction::openReader);
            ADD_FAILURE() << bad.displayString() << " was accepted";
        } catch (const HotkeyRefusedError& e) {
            EXPECT_NE(e.message().find("Ctrl、Alt 或 Super"), std::string::npos) << e.message();
            EXPECT_EQ(e.domain(), HotkeyRefusedError::domainName);
        }
    }
    EXPECT_EQ(defaults.object(hotkeysKey), before) << "nothing stored";
    EXPECT_EQ(settings.hotkey(HotkeyAction::openReader), (KeyCombo{15, M{M::control, M::shift}}));
}

TEST_F(HotkeyPersistence, conflictsAreNotThePersistencesBusiness) {
    // This is already the default of translateSelection, so both actions end up holding it:
    // setHotkey does not compare actions with each other.
    const KeyCombo shared{2, M{M::command, M::option}};
    settings.setHotkey(shared, HotkeyAction::speakSelection);
    EXPECT_EQ(settings.hotkey(HotkeyAction::speakSelection), shared);
    EXPECT_EQ(settings.hotkey(HotkeyAction::translateSelection), shared);
}

TEST_F(HotkeyPersistence, resetHotkeysAndResetBothReturnToTheDefaults) {
    settings.setHotkey(std::nullopt, HotkeyAction::toggleMainWindow);
    settings.resetHotkeys();
    EXPECT_FALSE(defaults.hasPersistentValue(hotkeysKey));
    EXPECT_EQ(settings.currentHotkeys(), defaultHotkeyCombos());

    // The first reset undid the removal, so it is made again to give reset() something to restore.
    settings.setHotkey(std::nullopt, HotkeyAction::toggleMainWindow);
    settings.reset();
    EXPECT_EQ(settings.currentHotkeys(), defaultHotkeyCombos());
}
