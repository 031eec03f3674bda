/*
 * Checks the two rules behind saving and finding actions: which name and template may be saved,
 * and which actions a search query keeps. Both tests run tables of cases through AIActionForm and
 * need no store. The search test adds three hand-made actions to the built-in catalogue and
 * compares names in order, so a reordered result fails just like a missing one.
 */
#include "core/Actions/AIActionForm.hpp"
#include "core/Actions/AIActionCatalog.hpp"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

std::vector<std::string> names(const std::vector<AIAction>& actions) {
    std::vector<std::string> out;
    for (const AIAction& a : actions)
        out.push_back(a.name);
    return out;
}

// All actions made here share the identifier custom.1, so a test can tell them apart only by name
// or template.
AIAction custom(std::string name, std::string promptTemplate = "{{text}}") {
    return {"custom.1",
            std::move(name),
            "sparkles",
            std::move(promptTemplate),
            AIAction::EngineBinding::auto_,
            false};
}

} // namespace

TEST(AIActionForm, aSavableActionNeedsANameAndTheExactTextPlaceholder) {
    struct Case {
        std::string name;
        std::string promptTemplate;
        bool valid;
    };
    // Rows that test the template use the name x, so only the template can decide them. A lone
    // U+3000 counts as a blank name too.
    const std::vector<Case> cases = {
        {"解释", std::string(AIActionForm::defaultTemplate), true}, // a name is all a new one needs
        {"  \t ", "{{text}}", false},
        {"\u3000", "{{text}}", false},
        {"x", "请处理：{{TEXT}}", false},
        {"x", "请处理：{{ text }}", false},
        {"x", "{{source_lang}} → {{target_lang}}", false},
        {"x", "前{{text}}后", true},
        {"x", "", false},
        {"\nx", "{{text}}", true}, // only spaces and tabs make a name blank
    };
    for (const Case& c : cases)
        EXPECT_EQ(AIActionForm::isValid(c.name, c.promptTemplate), c.valid)
            << "name=[" << c.name << "] template=[" << c.promptTemplate << "]";
    EXPECT_EQ(AIActionForm::trimmedName(" \t解释代码\t "), "解释代码");
}

TEST(AIActionForm, searchMatchesNamesIgnoringCaseAndOuterSpaces) {
    std::vector<AIAction> actions = AIActionCatalog::all();
    actions.push_back(custom("explain Code"));
    actions.push_back(custom("Café"));
    actions.push_back(custom("Straße", "只有模板里有 polish"));

    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // The expected lists depend on the catalogue as well: 润色 finds two built-ins, and a new
    // built-in with "code" in its name would break that row.
    const std::vector<Case> cases = {
        {"润色", {"润色 · 书面", "润色 · 口语"}},
        {" \t润色\t ", {"润色 · 书面", "润色 · 口语"}},
        {"EXPLAIN", {"explain Code"}},
        {"code", {"explain Code"}},
        {"café", {"Café"}},
        {"cafe", {}},            // accents count
        {"STRASSE", {"Straße"}}, // full case folding
        {"polish", {}},          // the template is not searched
        {"builtin", {}},         // nor the identifier
        {"不存在的动作", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(AIActionForm::filtered(actions, c.query)), c.expected) << c.query;

    // A query of spaces only lists everything, in order.
    EXPECT_EQ(names(AIActionForm::filtered(actions, "   ")), names(actions));
    EXPECT_EQ(names(AIActionForm::filtered(actions, "")), names(actions));
}
