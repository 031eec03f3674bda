#include "core/Engines/ChatStreaming.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/LLM/TranslationPrompt.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(ChatStreaming, ssePayloadReadsOnlyDataLines) {
    struct Case {
        std::string line;
        std::optional<std::string> payload;
    };
    const std::vector<Case> cases = {
        {"data: {\"a\":1}", "{\"a\":1}"},
        {"data:{\"a\":1}", "{\"a\":1}"},
        {"data: \t {\"a\":1} \t", "{\"a\":1}"},
        {"data:\u3000x\u00A0", "x"}, // Unicode space separators are trimmed too
        {"data: [DONE]", std::nullopt},
        {"data:", std::nullopt},
        {"data:   ", std::nullopt},
        {": keep-alive", std::nullopt},
        {"event: message", std::nullopt},
        {"id: 7", std::nullopt},
        {" data: x", std::nullopt}, // white space before the field name
        {"Data: x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ssePayload(c.line), c.payload) << c.line;
}

TEST(ChatStreaming, cloudSystemPromptAddsTheGlossaryAfterTheBase) {
    auto& ctx = PromptContext::shared();
    ctx.update(TranslationPersona::standard, {});
    EXPECT_EQ(cloudSystemPrompt("zh-Hans"),
              TranslationPrompt::system("zh-Hans", TranslationPersona::standard));
    ctx.update(TranslationPersona::concise, {{"GPU", "图形处理器"}, {"token", "词元"}});
    EXPECT_EQ(cloudSystemPrompt("zh-Hans"),
              TranslationPrompt::system("zh-Hans", TranslationPersona::concise) +
                  "\n[术语表]\nGPU => 图形处理器\ntoken => 词元");
    ctx.update(TranslationPersona::standard, {});
}

TEST(ChatStreaming, serviceErrorCodesAreSignedDecimalsOrMinusOne) {
    using nlohmann::json;
    EXPECT_EQ(serviceErrorCode(json(429)), 429);
    EXPECT_EQ(serviceErrorCode(json("-3")), -3);
    EXPECT_EQ(serviceErrorCode(json("rate_limit_exceeded")), -1);
    EXPECT_EQ(serviceErrorCode(json("12a")), -1);
    EXPECT_EQ(serviceErrorCode(json(nullptr)), -1);
}

TEST(EndpointURL, acceptsHTTPSAndPlainHTTPOnlyForLocalHosts) {
    struct Case {
        std::string url;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"https://api.openai.com/v1/chat/completions", true},
        {"http://127.0.0.1:11434/v1/chat/completions", true},
        {"http://localhost:8080/v1/chat/completions", true},
        {"http://192.168.1.20:8000/v1/chat/completions", true},
        {"http://gpu-box/v1/chat/completions", true},
        {"http://api.openai.com/v1/chat/completions", false},
        {"http://8.8.8.8/v1", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"not a url/chat/completions", false},
        {"/chat/completions", false},
        {"https:///chat/completions", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EndpointURL::isAcceptable(c.url), c.ok) << c.url;
    EXPECT_THROW(EndpointURL::require("http://example.com/v1"), CloudEngineError);
}
