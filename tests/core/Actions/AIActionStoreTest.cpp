/*
 * Checks how custom actions are kept as one JSON array under a single defaults key and listed
 * after the built-in ones. Tests change the list through the store, or write raw JSON under the
 * key to set up content the store would not produce, then look at the result through the store,
 * the raw value or the file. Two rules run through them: built-ins cannot be changed, and stored
 * content that cannot be read is kept rather than lost. Tests that reopen the file flush the
 * defaults first.
 */
#include "core/Actions/AIActionStore.hpp"
#include "core/Actions/AIActionCatalog.hpp"
#include "core/Base/Base64.hpp"
#include "tests/support/TempDir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

using namespace quillora;
using Binding = AIAction::EngineBinding;
using nlohmann::json;

namespace {

const char* const kKey = "ai.actions.custom";

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and
// nothing stored under the key.
class AIActionStoreTest : public ::testing::Test {
protected:
    // The order of these members matters: the path needs the directory, the defaults need the path
    // and the store needs the defaults. Destruction runs the other way, so the directory goes
    // last.
    test::TempDir dir;
    std::filesystem::path file = dir / "defaults.json";
    UserDefaults defaults{file};
    AIActionStore store{defaults};

    std::vector<std::string> ids(const std::vector<AIAction>& actions) {
        std::vector<std::string> out;
        for (const AIAction& a : actions)
            out.push_back(a.id);
        return out;
    }
    // Builds the identifiers expected from allActions(): the whole catalogue first, then the given
    // custom ones in their stored order.
    std::vector<std::string> builtinIDsThen(std::vector<std::string> custom) {
        std::vector<std::string> out = ids(AIActionCatalog::all());
        out.insert(out.end(), custom.begin(), custom.end());
        return out;
    }
    // Bypasses the store, so that a test can begin with duplicates, missing keys or elements of
    // the wrong type.
    void storeRaw(const json& value) { defaults.set(DefaultsValue::data(value.dump()), kKey); }
    // The stored array as JSON, read back from the defaults' data value.
    json storedArray() {
        auto data = defaults.object(kKey);
        EXPECT_TRUE(data && data->is<DefaultsValue::Data>()) << "stored as data, not a string";
        // The EXPECT above does not stop the function. Returning a JSON null makes the caller's
        // check fail instead of dereferencing an absent value.
        if (!data || !data->dataAsString()) return nullptr;
        return json::parse(*data->dataAsString());
    }
    // Each inner pair begins with a string, so nlohmann builds an object here and not an array of
    // arrays.
    static json element(const std::string& id, const std::string& name) {
        return {{"id", id},
                {"name", name},
                {"systemIcon", "star"},
                {"promptTemplate", "{{text}}"},
                {"engineBinding", "cloud"},
                {"isBuiltin", false}};
    }
    // Counts the writes of the store's key.
    int writesDuring(const std::function<void()>& work) {
        int writes = 0;
        // The callback holds a reference to writes, so writes is declared first and outlives the
        // observation. Only notifications delivered before work() returns are counted.
        auto observation = defaults.observe(kKey, [&](const std::string&) { ++writes; });
        work();
        return writes;
    }
};

} // namespace

TEST_F(AIActionStoreTest, withNothingStoredListsExactlyTheBuiltIns) {
    EXPECT_EQ(store.key(), "ai.actions.custom");
    EXPECT_EQ(store.allActions(), AIActionCatalog::all());
    EXPECT_TRUE(store.customActions().empty());
}

TEST_F(AIActionStoreTest, addedActionsFollowTheBuiltInsInTheOrderAdded) {
    const AIAction first =
        store.addCustom("我的翻译", "star", "译成{{target_lang}}：{{text}}", Binding::localLLM);
    const AIAction second = store.addCustom("", "", "", Binding::cloud);

    // The form of a version 4 UUID in upper case: the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    const std::regex idForm("custom\\.[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                            "[0-9A-F]{12}");
    for (const AIAction& a : {first, second}) {
        EXPECT_TRUE(std::regex_match(a.id, idForm)) << a.id;
        EXPECT_FALSE(a.isBuiltin);
    }
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first, (AIAction{first.id, "我的翻译", "star", "译成{{target_lang}}：{{text}}",
                               Binding::localLLM, false}));
    EXPECT_EQ(second.name, "") << "the store validates nothing";

    const std::vector<AIAction> all = store.allActions();
    EXPECT_EQ(ids(all), builtinIDsThen({first.id, second.id}));
    // The fixed indexes 10 and 11 rest on a catalogue of ten built-ins and must move when it
    // grows.
    EXPECT_EQ(all[10], first);
    EXPECT_EQ(all[11], second);
    EXPECT_EQ(store.customActions(), (std::vector<AIAction>{first, second}));
}

TEST_F(AIActionStoreTest, customActionsSurviveAReloadOfTheDefaultsFileAsACompactDataArray) {
    // The line feed and the quotes in this name have to be escaped in JSON, so the reload also
    // covers escaping.
    const AIAction a = store.addCustom("换行\n\"引号\"", "curlybraces", "{{text}}", Binding::auto_);
    const AIAction b = store.addCustom("第二个", "star", "总结：{{text}}", Binding::cloud);

    // The file itself: the key holds a data value whose bytes are a compact JSON array.
    ASSERT_TRUE(defaults.flush());
    std::ifstream in(file);
    const json onDisk = json::parse(in);
    // In the file, a data value is an object whose @data member holds the bytes as Base64.
    ASSERT_TRUE(onDisk.at(kKey).contains("@data")) << onDisk.dump();
    const auto bytes = base64::decode(onDisk.at(kKey).at("@data").get<std::string>());
    ASSERT_TRUE(bytes.has_value());
    const json array = json::parse(*bytes);
    // Parsing and dumping again gives back the same bytes only if the stored text has no extra
    // white space and has its keys in nlohmann's sorted order.
    EXPECT_EQ(*bytes, array.dump()) << "written compactly";
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0].size(), 6u);
    EXPECT_EQ(array[0].at("id"), a.id);
    EXPECT_EQ(array[0].at("engineBinding"), "auto");
    EXPECT_EQ(array[0].at("isBuiltin"), false);
    EXPECT_EQ(array[1].at("id"), b.id);

    ASSERT_TRUE(defaults.flush()); // as at a quit
    // This second object reads the file and not the memory of the first, hence the flush before
    // it.
    UserDefaults reopened(file);
    AIActionStore again(reopened);
    EXPECT_EQ(again.customActions(), (std::vector<AIAction>{a, b}));
    EXPECT_EQ(ids(again.allActions()), builtinIDsThen({a.id, b.id}));
}

TEST_F(AIActionStoreTest, storesOverOneDefaultsObjectSeeEachOthersChanges) {
    AIActionStore other(defaults);
    const AIAction a = store.addCustom("甲", "star", "{{text}}", Binding::auto_);
    EXPECT_EQ(other.customActions(), std::vector<AIAction>{a});
    // The list is stored as a whole, so adding to an outdated copy of it would drop the first
    // action.
    const AIAction b = other.addCustom("乙", "star", "{{text}}", Binding::auto_);
    EXPECT_EQ(ids(store.customActions()), (std::vector<std::string>{a.id, b.id}));
    store.removeCustom(a.id);
    EXPECT_EQ(other.customActions(), std::vector<AIAction>{b});
}

TEST_F(AIActionStoreTest, updateEditsEveryEditableFieldInPlace) {
    const AIAction a = store.addCustom("甲", "star", "{{text}}", Binding::auto_);
    const AIAction b = store.addCustom("乙", "star", "{{text}}", Binding::auto_);
    const AIAction c = store.addCustom("丙", "star", "{{text}}", Binding::auto_);

    // The edited action sits between two others, so an update that removed it and appended it
    // again would show as a changed order.
    AIAction edited = b;
    edited.name = "乙（改）";
    edited.systemIcon = "wand.and.stars";
    edited.promptTemplate = "润色：{{text}}";
    edited.engineBinding = Binding::localLLM;
    EXPECT_EQ(writesDuring([&] { store.update(edited); }), 1);

    EXPECT_EQ(store.customActions(), (std::vector<AIAction>{a, edited, c}));
    ASSERT_TRUE(defaults.flush()); // as at a quit
    UserDefaults reopened(file);
    EXPECT_EQ(AIActionStore(reopened).customActions(), (std::vector<AIAction>{a, edited, c}));
}

TEST_F(AIActionStoreTest, updateOfABuiltInOrAnUnknownActionChangesAndWritesNothing) {
    const AIAction a = store.addCustom("甲", "star", "{{text}}", Binding::auto_);
    const std::vector<AIAction> before = store.allActions();

    AIAction builtin = *AIActionCatalog::action("builtin.translate");
    builtin.name = "被改了";
    // Keeps the identifier of a stored action, so only the isBuiltin flag can make the store
    // refuse it.
    AIAction markedBuiltin = a;
    markedBuiltin.name = "被改了";
    markedBuiltin.isBuiltin = true;
    // Here the flag is false and only the identifier is unknown: update must not turn into an add.
    AIAction unknown = a;
    unknown.id = "custom.00000000-0000-4000-8000-000000000000";
    unknown.name = "被改了";

    for (const AIAction& attempt : {builtin, markedBuiltin, unknown}) {
        SCOPED_TRACE(attempt.id);
        // A refused update writes nothing, unlike removeCustom, which writes the list back even
        // when no identifier matches.
        EXPECT_EQ(writesDuring([&] { store.update(attempt); }), 0);
        EXPECT_EQ(store.allActions(), before);
    }
    EXPECT_EQ(AIActionCatalog::action("builtin.translate")->name, "翻译");
}

TEST_F(AIActionStoreTest, removeCustomDropsEveryActionWithThatIdentifierOnly) {
    // Of A, B, A, C both A elements must go, although their names differ; stopping at the first
    // match would leave B, A, C.
    storeRaw(json::array({element("custom.A", "一"), element("custom.B", "二"),
                          element("custom.A", "一的副本"), element("custom.C", "三")}));
    store.removeCustom("custom.A");
    EXPECT_EQ(ids(store.customActions()), (std::vector<std::string>{"custom.B", "custom.C"}));

    // A built-in or unknown identifier removes nothing, but the list is still written back.
    for (const std::string id : {"builtin.translate", "custom.Z"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(writesDuring([&] { store.removeCustom(id); }), 1);
        EXPECT_EQ(ids(store.allActions()), builtinIDsThen({"custom.B", "custom.C"}));
    }
}

TEST_F(AIActionStoreTest, oneUnreadableElementIsSkippedAndKeptThroughLaterSaves) {
    // Three kinds of unreadable element follow: one without engineBinding, one with an unknown
    // engineBinding value, and the 7, which is not an object at all.
    json lacksBinding = element("custom.BAD", "坏的");
    lacksBinding.erase("engineBinding");
    json newerBinding = element("custom.NEW", "新版本的");
    newerBinding["engineBinding"] = "remote";
    storeRaw(json::array(
        {element("custom.A", "一"), lacksBinding, element("custom.B", "二"), newerBinding, 7}));

    EXPECT_EQ(ids(store.customActions()), (std::vector<std::string>{"custom.A", "custom.B"}));
    EXPECT_EQ(ids(store.allActions()), builtinIDsThen({"custom.A", "custom.B"}));

    // Adding, updating and removing each rewrite the array, so each must carry the unreadable
    // elements along. A, bad, B, new, 7 ends as bad, B, new, 7, added.
    const AIAction added = store.addCustom("三", "star", "{{text}}", Binding::auto_);
    // Index 1 counts readable actions only. It is custom.B, the third stored element, so the edit
    // has to find its place by identifier and not by this index.
    AIAction edited = store.customActions()[1];
    edited.name = "二（改）";
    store.update(edited);
    store.removeCustom("custom.A");

    ASSERT_TRUE(defaults.flush()); // as at a quit
    UserDefaults reopened(file);
    AIActionStore again(reopened);
    EXPECT_EQ(ids(again.customActions()), (std::vector<std::string>{"custom.B", added.id}));
    EXPECT_EQ(again.customActions()[0].name, "二（改）");
    // The elements this version cannot read are still there, in their places, for a version
    // that can.
    EXPECT_EQ(storedArray(),
              json::array({lacksBinding, edited.toJSON(), newerBinding, 7, added.toJSON()}));
}

TEST_F(AIActionStoreTest, keysOfANewerVersionStayWithAnEditedAction) {
    json withColour = element("custom.A", "一");
    // A seventh key that the edit below does not touch. Replacing the stored element, instead of
    // writing the edited fields into it, would lose it.
    withColour["colour"] = "teal";
    storeRaw(json::array({withColour}));
    AIAction edited = store.customActions().at(0);
    edited.name = "一（改）";
    store.update(edited);
    const json stored = storedArray();
    EXPECT_EQ(stored.at(0).at("colour"), "teal");
    EXPECT_EQ(stored.at(0).at("name"), "一（改）");
    EXPECT_EQ(store.customActions(), std::vector<AIAction>{edited});
}

TEST_F(AIActionStoreTest, anUnreadableValueShowsOnlyBuiltInsAndIsKeptAsideBeforeItIsReplaced) {
    // The values fail at different steps: a string or an array is the wrong type of value, the
    // truncated and the empty data do not parse, and the object parses but is not an array.
    const std::vector<std::pair<const char*, DefaultsValue>> values = {
        {"a string, not data", DefaultsValue(json::array({element("custom.A", "一")}).dump())},
        {"data that is not JSON", DefaultsValue::data("[{\"id\":")},
        {"a JSON object", DefaultsValue::data(element("custom.A", "一").dump())},
        {"an array value", DefaultsValue(DefaultsValue::Array{"custom.A"})},
        {"empty data", DefaultsValue::data("")},
    };
    for (const auto& [what, value] : values) {
        SCOPED_TRACE(what);
        // The round before left its value under this key. Without the removal, the check at the
        // end could meet that old value.
        defaults.removeObject(store.unreadableKey());
        defaults.set(value, kKey);
        EXPECT_EQ(store.allActions(), AIActionCatalog::all());

        const AIAction added = store.addCustom("新", "star", "{{text}}", Binding::auto_);
        EXPECT_EQ(store.customActions(), std::vector<AIAction>{added});
        // Comparing whole values means that the copy kept aside must match in type as well as in
        // content.
        EXPECT_EQ(defaults.object(store.unreadableKey()), value);
    }
}

TEST_F(AIActionStoreTest, aNameThatIsNotValidUTF8StillSaves) {
    // The byte FF never occurs in valid UTF-8, and nlohmann's dump throws on it by default, so
    // saving depends on replacing it with U+FFFD.
    const std::string broken = "坏\xFF名";
    const AIAction added = store.addCustom(broken, "star", "{{text}}", Binding::auto_);
    const std::vector<AIAction> stored = store.customActions();
    ASSERT_EQ(stored.size(), 1u);
    // Only the identifier is compared with the added action, because the stored name is no longer
    // the one passed in.
    EXPECT_EQ(stored[0].id, added.id);
    EXPECT_EQ(stored[0].name, "坏\uFFFD名");
}
