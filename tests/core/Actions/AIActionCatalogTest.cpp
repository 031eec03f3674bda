/*
 * Pins down the built-in AI actions as exact data: their order, texts and icons, the look-up by
 * id, the raw values and labels of the engine bindings, and the JSON form. The catalogue is
 * compared with a table written out by hand, so a change to a built-in action has to be made in
 * both places. The JSON tests send actions through text and back, then break one good object in
 * one way at a time and expect std::nullopt instead of an action with defaults filled in.
 */
#include "core/Actions/AIActionCatalog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using Binding = AIAction::EngineBinding;
using nlohmann::json;

TEST(AIActionCatalog, holdsTheTenBuiltInActionsInPaletteOrder) {
    struct Row {
        const char* id;
        const char* name;
        const char* icon;
        const char* prompt;
    };
    // Adjacent string literals are joined by the compiler, so a prompt split between "{" and
    // "{text}}" still holds the whole placeholder {{text}}.
    const std::vector<Row> expected = {
        {"builtin.translate", "翻译", "character.bubble",
         "把下面的文本翻译成{{target_lang}}，只输出译文：\n\n{{text}}"},
        {"builtin.polish.formal", "润色 · 书面", "wand.and.stars",
         "润色下面的文本，使其更通顺、书面、专业；保持原文语言与原意，只输出润色后的文本："
         "\n\n{{text}}"},
        {"builtin.polish.casual", "润色 · 口语", "bubble.left.and.bubble.right",
         "把下面的文本改得更自然、口语化；保持原文语言与原意，只输出改写后的文本：\n\n{{text}}"},
        {"builtin.grammar", "语法纠错", "checkmark.circle",
         "修正下面文本中的语法、拼写与标点错误；保持原文语言，尽量少改动，只输出修正后的文本：\n\n{"
         "{text}}"},
        {"builtin.summarize", "总结要点", "list.bullet.rectangle",
         "用{{target_lang}}总结下面的文本，输出不超过 5 条要点，每条一行：\n\n{{text}}"},
        {"builtin.expand", "扩写", "arrow.up.left.and.arrow.down.right",
         "在保持原意与原文语言不变的前提下，扩写下面的文本，使其更充实具体，只输出扩写后的文本：\n"
         "\n{{text}}"},
        {"builtin.condense", "缩写", "arrow.down.right.and.arrow.up.left",
         "精简下面的文本，保留关键信息，删去冗余；保持原文语言，只输出精简后的文本：\n\n{{text}}"},
        {"builtin.tone.formal", "改为正式语气", "person.text.rectangle",
         "把下面的文本改写为正式、礼貌、专业的语气；保持原文语言与原意，只输出改写后的文本："
         "\n\n{{text}}"},
        {"builtin.code.explain", "解释代码", "curlybraces",
         "用{{target_lang}}解释下面这段代码的作用、输入输出与关键逻辑，简明分点：\n\n{{text}}"},
        {"builtin.reply", "生成回复", "arrowshape.turn.up.left",
         "阅读下面的消息，用与消息相同的语言起草一封得体、简洁的回复，只输出回复正文：\n\n{{text}"
         "}"},
    };
    const auto& all = AIActionCatalog::all();
    // Stops here on a different size, because the loop indexes both lists with the same i.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& r = expected[i];
        const AIAction& a = all[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(a.id, r.id);
        EXPECT_EQ(a.name, r.name);
        EXPECT_EQ(a.systemIcon, r.icon);
        EXPECT_EQ(a.promptTemplate, r.prompt);
        EXPECT_EQ(a.engineBinding, Binding::auto_);
        EXPECT_TRUE(a.isBuiltin);
        // Every built-in prompt puts the user's text last, after an empty line, and none asks for
        // the source language.
        EXPECT_TRUE(a.promptTemplate.ends_with("\n\n{{text}}"));
        EXPECT_EQ(a.promptTemplate.find("{{source_lang}}"), std::string::npos);
        EXPECT_EQ(AIActionCatalog::action(r.id), a);
    }
    // The escape spells out the code point, so a look-alike dot typed into both the table and the
    // catalogue would still be caught.
    EXPECT_EQ(all[1].name, "润色 \u00B7 书面") << "space, middle dot U+00B7, space";
    EXPECT_EQ(all[2].name, "润色 \u00B7 口语");
    // Compares addresses, not contents: a second call has to return the same list, so references
    // taken from it, such as `all`, stay good.
    EXPECT_EQ(&AIActionCatalog::all(), &all) << "built once";
}

TEST(AIActionCatalog, lookUpIsExactAndNeverFindsCustomActions) {
    // ASSERT first, since the next line reads through the optional and that is undefined when it
    // is empty.
    ASSERT_TRUE(AIActionCatalog::action("builtin.grammar").has_value());
    EXPECT_EQ(AIActionCatalog::action("builtin.grammar")->name, "语法纠错");
    // One near miss of each kind: other case, a trailing space, just a prefix, the empty string
    // and the id of a custom action.
    for (const char* miss : {"BUILTIN.GRAMMAR", "Builtin.grammar", "builtin.grammar ", "builtin",
                             "", "custom.6F9619FF-8B86-4D11-B42D-00C04FC964FF"})
        EXPECT_EQ(AIActionCatalog::action(miss), std::nullopt) << miss;
}

TEST(AIActionEngineBinding, hasThreeCasesWithRawValuesAndLabels) {
    ASSERT_EQ(AIAction::allEngineBindings.size(), 3u);
    const std::vector<std::tuple<Binding, const char*, const char*>> rows = {
        {Binding::auto_, "auto", "自动"},
        {Binding::localLLM, "localLLM", "本地大模型"},
        {Binding::cloud, "cloud", "云端"},
    };
    // One index walks both lists, so this fixes the order of the bindings too. Each raw value must
    // also lead back to the binding it came from.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [binding, raw, text] = rows[i];
        EXPECT_EQ(AIAction::allEngineBindings[i], binding);
        EXPECT_EQ(toRaw(binding), raw);
        EXPECT_EQ(label(binding), text);
        EXPECT_EQ(engineBindingFromRaw(raw), binding);
    }
    for (const char* bad : {"Auto", "local", "localllm", "", "cloud "})
        EXPECT_EQ(engineBindingFromRaw(bad), std::nullopt) << bad;
}

TEST(AIActionJSON, everyBuiltInAndACustomActionSurviveEncodeAndDecode) {
    // A copy, so adding the custom action leaves the shared catalogue as it was.
    std::vector<AIAction> actions = AIActionCatalog::all();
    // Holds what JSON has to escape, namely quotes, a line break and a backslash, and an empty
    // icon, which must come back as empty and not count as missing.
    actions.push_back({"custom.6F9619FF-8B86-4D11-B42D-00C04FC964FF", "我的 \"动作\"\n", "",
                       "{{text}}\\n", Binding::cloud, false});
    for (const AIAction& a : actions) {
        SCOPED_TRACE(a.id);
        const json encoded = a.toJSON();
        EXPECT_EQ(encoded.size(), 6u);
        EXPECT_EQ(encoded.at("engineBinding"), toRaw(a.engineBinding));
        EXPECT_TRUE(encoded.at("isBuiltin").is_boolean());
        // Goes through dump() and parse(), so the escaping in the written text is tested as well
        // as the object in memory.
        EXPECT_EQ(AIAction::fromJSON(json::parse(encoded.dump())), a);
    }
}

TEST(AIActionJSON, decodingNeedsAllSixKeysWithTheirTypesAndAKnownBinding) {
    const json good = {{"id", "custom.X"},
                       {"name", "n"},
                       {"systemIcon", "star"},
                       {"promptTemplate", "p"},
                       {"engineBinding", "localLLM"},
                       {"isBuiltin", false}};
    ASSERT_EQ(AIAction::fromJSON(good),
              (AIAction{"custom.X", "n", "star", "p", Binding::localLLM, false}));

    json extra = good;
    extra["color"] = "red";
    EXPECT_TRUE(AIAction::fromJSON(extra).has_value()) << "unknown keys are ignored";

    // Each key is tried both absent and null, and neither may fall back to a default.
    for (const char* key :
         {"id", "name", "systemIcon", "promptTemplate", "engineBinding", "isBuiltin"}) {
        json missing = good;
        missing.erase(key);
        EXPECT_EQ(AIAction::fromJSON(missing), std::nullopt) << "without " << key;
        json wrongType = good;
        wrongType[key] = nullptr;
        EXPECT_EQ(AIAction::fromJSON(wrongType), std::nullopt) << key << " null";
    }
    // No value is converted to the wanted type: "false" and 0 are not booleans, and 42 is not an
    // id. A binding must match its raw value exactly, so "Auto" fails.
    const std::vector<std::pair<const char*, json>> wrong = {
        {"engineBinding", "remote"}, {"engineBinding", "Auto"}, {"engineBinding", 1},
        {"isBuiltin", "false"},      {"isBuiltin", 0},          {"id", 42},
        {"name", json::array()},
    };
    for (const auto& [key, value] : wrong) {
        // Starts again from the good object each time, so the one changed key is the only possible
        // reason for the refusal.
        json bad = good;
        bad[key] = value;
        EXPECT_EQ(AIAction::fromJSON(bad), std::nullopt) << key << " = " << value.dump();
    }
    // The array holds a valid action, yet it is refused: the action must be the top-level object
    // itself.
    for (const json& notObject : {json::array({good}), json("x"), json(nullptr)})
        EXPECT_EQ(AIAction::fromJSON(notObject), std::nullopt) << notObject.dump();
}
