/*
 * Tables for two decisions that depend on their arguments alone: the route chosen for an engine id
 * with its three flags, and whether a text earns the professional hint. A row holds the inputs and
 * the expected answer, and one loop per test runs them. Adding a case means adding a row.
 */
#include "core/Routing/RoutingAdvisor.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(RoutingAdvisor, routeTable) {
    struct Case {
        std::string id;
        bool llmReady, known, enabled;
        RouteDecision expected;
    };
    const auto fallback = [](std::vector<std::string> r) {
        return RouteDecision{RouteTarget::systemLocal(), r};
    };
    // Not every flag matters to every id: local.llm follows llmReady even with the other two
    // false, and dict.cambridge gives the same route with all flags off or on. Ids are matched
    // whole and by case, so LOCAL.LLM is unknown.
    const std::vector<Case> cases = {
        {"local.llm", true, false, false, {RouteTarget::localLLM(), {"本地大模型已就绪"}}},
        {"local.llm", false, true, true, fallback({"本地大模型未就绪 → 回退本地极速"})},
        {"dict.cambridge", false, false, false, {RouteTarget::dictionary(), {"词典查词"}}},
        {"dict.cambridge", true, true, true, {RouteTarget::dictionary(), {"词典查词"}}},
        {"local.fast", true, true, true, fallback({"本地极速（系统翻译）"})},
        {"cloud.deepl",
         false,
         true,
         true,
         {RouteTarget::cloud("cloud.deepl"), {"已启用该云端引擎"}}},
        {"cloud.deepl", true, true, false, fallback({"该云端引擎未启用", "回退本地极速"})},
        {"cloud.nothere", false, false, true, fallback({"未知引擎 ID", "回退本地极速"})},
        {"", false, false, false, fallback({"未知引擎 ID", "回退本地极速"})},
        {"local.llm.qwen3-4b", true, false, false, fallback({"未知引擎 ID", "回退本地极速"})},
        {"LOCAL.LLM", true, false, false, fallback({"未知引擎 ID", "回退本地极速"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoutingAdvisor::route(c.id, c.llmReady, c.known, c.enabled), c.expected)
            << "id=" << c.id;
}

TEST(RoutingAdvisor, professionalHintCountsCharactersAndSentenceMarks) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        std::string text;
        bool expected;
    };
    // The first two texts both have 279 characters, one short of the threshold, so the fourth mark
    // alone tips the second. Four marks are enough even without other text.
    const std::vector<Case> cases = {
        {repeat("字", 276) + "。.?", false},         // 279 characters, three marks
        {repeat("字", 275) + "。.?!", true},         // fourth mark
        {repeat("字", 280), true},                   // threshold reached without marks
        {"  \n" + repeat("a", 279) + "\n  ", false}, // outer white space does not count
        {"。。。。", true},
        {" \n\t ", false},
        {"", false},
        {repeat("e\u0301", 280), true}, // counted as characters, not code points
        {repeat("e\u0301", 279), false},
    };
    // The number printed on failure is in bytes: 280 times 字 shows as 840.
    for (const Case& c : cases)
        EXPECT_EQ(RoutingAdvisor::suggestsProfessional(c.text, 280), c.expected) << c.text.size();
}
