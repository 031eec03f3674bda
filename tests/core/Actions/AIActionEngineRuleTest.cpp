#include "core/Actions/AIActionEngineRule.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(AIActionEngineRule, onlyChatServicesRunActionsTheFirstInCatalogueOrderWins) {
    struct Case {
        std::vector<std::string> enabled;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        // Machine translation only: no engine for an action.
        {{"cloud.deepl"}, std::nullopt},
        {{"cloud.youdao", "cloud.baidu", "cloud.google", "cloud.microsoft", "cloud.tencent",
          "cloud.aliyun", "cloud.volcengine", "cloud.caiyun", "cloud.niutrans", "cloud.deepl"},
         std::nullopt},
        // Machine translation before a chat service in the catalogue: the chat service.
        {{"cloud.youdao", "cloud.openai"}, "cloud.openai"},
        {{"cloud.deepl", "cloud.claude"}, "cloud.claude"},
        // Several chat services: catalogue order, not the order of the enabled list.
        {{"cloud.custom", "cloud.gemini", "cloud.openai"}, "cloud.openai"},
        {{"cloud.ollama", "cloud.deepseek"}, "cloud.deepseek"},
        {{"cloud.custom"}, "cloud.custom"},
        {{"cloud.ollama"}, "cloud.ollama"},
        // Identifiers outside the catalogue count for nothing.
        {{"cloud.unknown", "local.llm"}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = AIActionEngineRule::firstEnabledChatService(c.enabled);
        std::optional<std::string> id;
        if (found) id = found->id;
        std::string list;
        for (const auto& e : c.enabled)
            list += e + " ";
        EXPECT_EQ(id, c.expected) << list;
    }
}

TEST(AIActionEngineRule, theChatKindsAreTheOnlyOnesThatRunPrompts) {
    int chat = 0;
    for (const CloudEngineDescriptor& d : CloudEngineCatalog::all()) {
        const bool runs = AIActionEngineRule::runsPrompts(d.kind);
        chat += runs ? 1 : 0;
        const bool expected = d.kind == CloudEngineKind::openAICompatible ||
                              d.kind == CloudEngineKind::anthropic ||
                              d.kind == CloudEngineKind::gemini;
        EXPECT_EQ(runs, expected) << d.id;
    }
    // OpenAI, DeepSeek, Ollama, the custom endpoint, Claude and Gemini.
    EXPECT_EQ(chat, 6);
}
