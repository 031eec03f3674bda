/*
 * Tests the engines that work without a network: LocalLLMEngine, which builds a prompt, passes it
 * to a token generator and joins the chunks, the simulated generator, and the echo engine.
 * ScriptedGenerator takes the model's place, recording each prompt and replaying fixed chunks, so
 * the tests can check what the engine asked for and what it made of the answer. Prompts without an
 * override depend on the shared PromptContext, which the test that changes it sets back at its
 * end.
 */
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/EchoTranslationEngine.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/Engines/SimulatedTokenGenerator.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/LLM/TranslationPrompt.hpp"
#include "core/Models/TranslationError.hpp"

#include <atomic>
#include <gtest/gtest.h>

using namespace quillora;

namespace {

// A generator that records its prompts and replays a script: chunks, then an optional error.
class ScriptedGenerator : public TokenStreamGenerator {
public:
    ScriptedGenerator(std::vector<std::string> chunks, bool failAtEnd = false)
        : chunks_(std::move(chunks)), failAtEnd_(failAtEnd) {}
    // The prompt is recorded at the call, before anyone reads the stream, so prompts counts
    // generations started. The whole script is pushed before returning, which needs no second
    // thread because the stream holds the chunks until they are read.
    Stream<std::string> generate(const std::string& prompt) const override {
        prompts.push_back(prompt);
        auto [producer, stream] = makeStream<std::string>();
        for (const auto& c : chunks_)
            producer.push(c);
        if (failAtEnd_)
            producer.fail(std::runtime_error("model exploded"));
        else
            producer.finish();
        // The name comes from a structured binding, which a return statement does not move from by
        // itself, so the move is spelled out.
        return std::move(stream);
    }
    // Mutable because generate is const in the interface but still has to record its argument.
    mutable std::vector<std::string> prompts;

private:
    std::vector<std::string> chunks_;
    bool failAtEnd_;
};

// Source and target are fixed at "auto" and "zh-Hans", so the tests vary just the text and the
// override. Leaving the override out makes the engine take its prompt from PromptContext.
TranslationRequest request(std::string text, std::optional<std::string> override = std::nullopt) {
    return {std::move(text), "auto", "zh-Hans", std::move(override)};
}

} // namespace

TEST(LocalLLMEngine, joinsTheChunksIntoOneResult) {
    // The second chunk ends in a space that is still there in the result, so the joined text is
    // not trimmed.
    auto gen = std::make_shared<ScriptedGenerator>(std::vector<std::string>{"你", "好 "});
    LocalLLMEngine engine("local.llm", "本地大模型", gen);
    auto result = engine.translate(request("hello"));
    EXPECT_EQ(result, (TranslationResult{"你好 ", "local.llm", ProcessingPath::localLLM(), 0}));
    EXPECT_TRUE(engine.isLocal());
}

TEST(LocalLLMEngine, blankInputNeverReachesTheModelButStreamingDoes) {
    auto gen = std::make_shared<ScriptedGenerator>(std::vector<std::string>{"x"});
    LocalLLMEngine engine("local.llm", "本地大模型", gen);
    try {
        engine.translate(request(" \n\t "));
        FAIL() << "expected emptyInput";
    } catch (const TranslationError& e) {
        EXPECT_EQ(e.kind(), TranslationError::Kind::emptyInput);
    }
    EXPECT_TRUE(gen->prompts.empty());
    // Streaming has no check for blank input, so the same text that translate refuses does start a
    // generation, and the count goes from 0 to 1.
    engine.translateStreaming(request(" \n\t ")).collect();
    EXPECT_EQ(gen->prompts.size(), 1u);
}

TEST(LocalLLMEngine, anEmptyGenerationIsAFailureNotAnEmptyTranslation) {
    LocalLLMEngine engine("local.llm", "本地大模型",
                          std::make_shared<ScriptedGenerator>(std::vector<std::string>{}));
    EXPECT_THROW(engine.translate(request("hello")), CloudEngineError);
    // Chunks that join to whitespace count as no answer, just like a generator that produces no
    // chunks at all.
    LocalLLMEngine blank("local.llm", "本地大模型",
                         std::make_shared<ScriptedGenerator>(std::vector<std::string>{" ", "\n"}));
    try {
        blank.translate(request("hello"));
        FAIL();
    } catch (const CloudEngineError& e) {
        EXPECT_EQ(e, CloudEngineError::emptyResponse());
    }
}

TEST(LocalLLMEngine, aFailingGenerationFailsWithTheModelsErrorAndNoPartialText) {
    // "a" and "b" are delivered before the failure, yet translate throws instead of returning
    // "ab". The inner catch checks the message and rethrows, so that the outer macro can check the
    // type.
    LocalLLMEngine engine(
        "local.llm", "本地大模型",
        std::make_shared<ScriptedGenerator>(std::vector<std::string>{"a", "b"}, true));
    EXPECT_THROW(
        {
            try {
                engine.translate(request("hello"));
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "model exploded");
                throw;
            }
        },
        std::runtime_error);
}

TEST(LocalLLMEngine, promptUsesTheOverrideOrTheCurrentContext) {
    auto gen = std::make_shared<ScriptedGenerator>(std::vector<std::string>{"ok"});
    LocalLLMEngine engine("local.llm", "本地大模型", gen);
    // An empty override still counts as an override: the prompt is the override, a blank line and
    // the text, which leaves "\n\ntext" here.
    engine.translate(request("text", ""));
    EXPECT_EQ(gen->prompts.back(), "\n\ntext");
    engine.translate(request("text", "Polish this."));
    EXPECT_EQ(gen->prompts.back(), "Polish this.\n\ntext");

    // The context changes after the engine was built, so this also shows that it is read at each
    // translation and not at construction.
    PromptContext::shared().update(TranslationPersona::casual, {{"Quillora", "翎澜"}});
    engine.translate(request("text"));
    EXPECT_EQ(gen->prompts.back(), TranslationPrompt::build(request("text"), {{"Quillora", "翎澜"}},
                                                            TranslationPersona::casual));
    // Puts the standard persona back, as the context is shared with every later test in the
    // process.
    PromptContext::shared().update(TranslationPersona::standard, {});
}

TEST(SimulatedTokenGenerator, replaysTheSourceInGraphemeChunks) {
    using Chunks = std::vector<std::string>;
    // The last chunk takes what is left over: seven letters in threes give 3, 3 and 1.
    EXPECT_EQ(SimulatedTokenGenerator::chunk("abcdefg", 3), (Chunks{"abc", "def", "g"}));
    EXPECT_EQ(SimulatedTokenGenerator::chunk("", 3), Chunks{});
    // Three emoji joined by zero-width joiners are one visible character, as is an e followed by a
    // combining accent. Splitting by bytes or code points would tear them apart.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(SimulatedTokenGenerator::chunk(family + "e\u0301x", 1),
              (Chunks{family, "e\u0301", "x"}));

    // A chunk size of 0 is raised to 1, since chunks of no characters could not make progress. The
    // generator takes the source "hi" out of the prompt's markers, transforms it to "<hi>" and
    // replays it in four chunks.
    SimulatedTokenGenerator upper(0, [](const std::string& s) { return "<" + s + ">"; });
    EXPECT_EQ(upper.chunkSize(), 1);
    auto prompt = TranslationPrompt::build(request("hi"), {}, TranslationPersona::standard);
    EXPECT_EQ(upper.generate(prompt).collect(), (Chunks{"<", "h", "i", ">"}));
    // The text is ASCII and the chunk size is 1, so the number of chunks equals the string's
    // length, 12.
    EXPECT_EQ(upper.generate("no markers").collect().size(), std::string("<no markers>").size())
        << "a prompt without markers is replayed whole";
    SimulatedTokenGenerator empty(4, [](const std::string&) { return std::string(); });
    EXPECT_TRUE(empty.generate("x").collect().empty());
}

TEST(EchoTranslationEngine, tagsTheUntrimmedTextWithTheTarget) {
    EchoTranslationEngine echo;
    // Three spaces follow the bracket: one from the tag and two from the text itself. Text made of
    // whitespace alone is still refused, as the last line checks.
    EXPECT_EQ(echo.translate(request("  hi  ")).text, "[zh-Hans]   hi  ");
    EXPECT_EQ(echo.translate(request("x")).engineID, "local.fast");
    EXPECT_THROW(echo.translate(request("\n")), TranslationError);
}
