// The generation loop: where it stops, what the callback sees, seeded sampling, and batched
// prefill against token-by-token prefill on a real tiny model.
#include "platform/llm/model/Generator.hpp"
#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"
#include "platform/llm/model/Sampler.hpp"
#include "platform/llm/model/Transformer.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TinyModelWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

namespace quillora::platform::llm {
namespace {

// Emits a scripted token at each step by making it the only likely one.
class ScriptedPredictor final : public TokenPredictor {
public:
    // Each script entry is the token one append call makes likely, and it has to be below vocab
    // because append uses it as an unchecked index. The default of 16 rows leaves room for the two
    // stop ids, 14 and 15.
    explicit ScriptedPredictor(std::vector<std::int32_t> script, int vocab = 16)
        : script_(std::move(script)), vocab_(vocab) {}
    int vocabRows() const override { return vocab_; }
    // Rewinds the script and forgets the fed tokens, but calls keeps counting across resets.
    void reset() override {
        step_ = 0;
        fed.clear();
    }
    // One call advances the script by one entry however many tokens it gets, so a prompt has to
    // arrive in a single call for the script to line up. With script {5, 6, 14}, feeding {1, 2, 3}
    // favours 5, feeding 5 favours 6, and feeding 6 favours 14.
    void append(std::span<const std::int32_t> tokens, float* logits) override {
        fed.insert(fed.end(), tokens.begin(), tokens.end());
        ++calls;
        std::fill(logits, logits + vocab_, 0.0f);
        // A lead of 100 makes the scripted token practically certain even when sampling at
        // temperature 1. Past the end of the script the row stays all zero and favours nothing, so
        // a test should stop before it gets there.
        if (step_ < script_.size()) logits[script_[step_]] = 100.0f;
        ++step_;
    }
    std::vector<std::int32_t> fed;
    int calls = 0;

private:
    std::vector<std::int32_t> script_;
    int vocab_;
    std::size_t step_ = 0;
};

struct StopCase {
    const char* name;
    std::vector<std::int32_t> script;
    // No value means no limit is set, whereas 0 is a real limit that allows no token at all.
    std::optional<int> maxTokens;
    int callbackStopsAt; // 0: never
    std::vector<std::int32_t> expected;
    // A stop token is only known after the last reported token was fed; the callback and the
    // limit end the loop before that step.
    bool lastTokenFed;
};

class GenerationStops : public testing::TestWithParam<StopCase> {};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::int32_t kEos = 14;
constexpr std::int32_t kImEnd = 15;

TEST_P(GenerationStops, atTheRightTokenWithoutReportingTheStopToken) {
    const auto& c = GetParam();
    ScriptedPredictor predictor(c.script);
    Generator generator(predictor, {kEos, kImEnd}, 16);
    GenerateParameters parameters;
    parameters.temperature = 0;
    parameters.maxTokens = c.maxTokens;
    std::vector<std::vector<std::int32_t>> seen;
    // The lambda receives the whole list generated so far, not just the newest token. Storing a
    // copy per call is what lets the test compare seen[i] with the first i + 1 expected tokens.
    auto result =
        generator.generate(std::vector<std::int32_t>{1, 2, 3}, parameters, [&](const auto& tokens) {
            seen.push_back(tokens);
            // With callbackStopsAt at 0 the condition is false at once, so such cases can end only
            // through a stop token or maxTokens.
            return c.callbackStopsAt && static_cast<int>(tokens.size()) == c.callbackStopsAt
                       ? GenerationStep::stop
                       : GenerationStep::more;
        });
    EXPECT_EQ(result.generatedTokenCount, c.expected.size());
    EXPECT_EQ(result.promptTokenCount, 3u);
    ASSERT_EQ(seen.size(), c.expected.size());
    // The callback sees every prefix, in order, and never the stop token.
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i],
                  std::vector<std::int32_t>(c.expected.begin(), c.expected.begin() + i + 1));
    // Nothing is computed that the stop did not need.
    std::vector<std::int32_t> fed = {1, 2, 3};
    fed.insert(fed.end(), c.expected.begin(), c.expected.end());
    // The last reported token is dropped when the loop ended before feeding it: maxTokens 4
    // reports 5, 6, 7, 8 but feeds only 1, 2, 3, 5, 6, 7. With nothing expected there is nothing
    // to drop, and popping would remove a prompt token; maxTokensZero therefore still expects the
    // full prompt to be fed.
    if (!c.lastTokenFed && !c.expected.empty()) fed.pop_back();
    EXPECT_EQ(predictor.fed, fed);
}

// Most scripts go on past the expected stop, so a loop that runs too far reports an extra token
// and fails the size check instead of running out of script.
INSTANTIATE_TEST_SUITE_P(
    Generator, GenerationStops,
    testing::Values(StopCase{"endOfSequence", {5, 6, kEos, 7}, std::nullopt, 0, {5, 6}, true},
                    StopCase{"endOfTurn", {5, kImEnd, 7}, std::nullopt, 0, {5}, true},
                    StopCase{"stopTokenFirst", {kEos, 5}, std::nullopt, 0, {}, true},
                    StopCase{
                        "callbackAnswersStop", {5, 6, 7, 8, 9}, std::nullopt, 3, {5, 6, 7}, false},
                    StopCase{"maxTokens", {5, 6, 7, 8, 9}, 4, 0, {5, 6, 7, 8}, false},
                    StopCase{"maxTokensZero", {5, 6}, 0, 0, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Generator, neverDrawsThePaddingRowsBeyondTheTokenizer) {
    // Row 12 is the most likely but lies beyond the 12 samplable ids.
    ScriptedPredictor predictor({12, 12, 12});
    // The predictor still fills 16 rows, but only ids 0 to 11 may be drawn. With row 12 excluded
    // those twelve logits are all zero, so the test can check just the range of the drawn ids, not
    // their values.
    Generator generator(predictor, {}, 12);
    GenerateParameters parameters;
    parameters.temperature = 1.0f;
    parameters.maxTokens = 3;
    std::vector<std::int32_t> out;
    generator.generate(std::vector<std::int32_t>{1}, parameters, [&](const auto& t) {
        out = t;
        return GenerationStep::more;
    });
    ASSERT_EQ(out.size(), 3u);
    for (auto id : out)
        EXPECT_LT(id, 12);
}

TEST(Sampler, temperatureZeroIsArgmaxAndSeedsReproduceDraws) {
    const std::vector<float> logits = {0.1f, 2.0f, 1.9f, -1.0f};
    // The arguments are temperature, top-p and seed. At temperature 0 the seed must not matter:
    // index 1 wins every time, although 2.0 is only just ahead of 1.9.
    Sampler greedy(0, 1, 99);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(greedy.sample(logits), 1);

    // At temperature 0.7 the two best tokens differ in probability by a factor of only about 1.15,
    // so 64 draws from different seeds are practically bound to part somewhere, while equal seeds
    // have to agree on every draw.
    Sampler a(0.7f, 1, 42), b(0.7f, 1, 42), c(0.7f, 1, 43);
    std::vector<std::int32_t> da, db, dc;
    for (int i = 0; i < 64; ++i) {
        da.push_back(a.sample(logits));
        db.push_back(b.sample(logits));
        dc.push_back(c.sample(logits));
    }
    EXPECT_EQ(da, db);
    EXPECT_NE(da, dc);
}

TEST(Sampler, drawsInProportionToTheTemperedSoftmax) {
    // p = softmax(logits / 0.5) = 1/7, 2/7, 4/7 for these logits.
    const std::vector<float> logits = {0.0f, 0.5f * std::log(2.0f), 0.5f * std::log(4.0f)};
    Sampler sampler(0.5f, 1, 7);
    std::map<int, int> counts;
    // With this many draws the standard error of a frequency is below 0.002, so the 0.01 bound
    // allows more than five of them and still catches a temperature that is ignored or applied the
    // wrong way round.
    const int draws = 70000;
    for (int i = 0; i < draws; ++i)
        ++counts[sampler.sample(logits)];
    EXPECT_NEAR(counts[0] / double(draws), 1.0 / 7, 0.01);
    EXPECT_NEAR(counts[1] / double(draws), 2.0 / 7, 0.01);
    EXPECT_NEAR(counts[2] / double(draws), 4.0 / 7, 0.01);

    // Top-p 0.5 keeps only the most likely token (4/7 already reaches it).
    Sampler nucleus(0.5f, 0.5f, 7);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(nucleus.sample(logits), 2);
}

class TinyModel : public testing::Test {
protected:
    void SetUp() override {
        test::TinyModelOptions options;
        options.type = test::TinyModelType::qwen3;
        test::writeTinyModel(dir_.path(), options);
        config_ = ModelConfig::fromFolder(dir_.path());
        model_ = Transformer::load(config_, std::make_shared<ModelWeights>(dir_.path()),
                                   ThreadPool::shared());
    }

    // Builds a new predictor and generator for each call, so two calls share only the model. The
    // stop set is empty, which means the output length is set by maxTokens alone and the sequences
    // can be compared in full.
    std::vector<std::int32_t> generate(std::uint64_t seed, float temperature) {
        TransformerPredictor predictor(*model_);
        Generator generator(predictor, {}, test::TinyTokenizerIds::vocabularySize);
        GenerateParameters parameters;
        parameters.temperature = temperature;
        parameters.seed = seed;
        parameters.maxTokens = 24;
        std::vector<std::int32_t> out;
        generator.generate(std::vector<std::int32_t>{262, 72, 101, 108, 108, 111}, parameters,
                           [&](const auto& t) {
                               out = t;
                               return GenerationStep::more;
                           });
        return out;
    }

    // Members are destroyed in reverse order, so model_ and the weights it may hold go before the
    // folder they were loaded from. Keep dir_ first.
    test::TempDir dir_;
    ModelConfig config_;
    std::unique_ptr<Transformer> model_;
};

TEST_F(TinyModel, seededSamplingIsReproducible) {
    // A high temperature so that different seeds visibly part.
    auto first = generate(1234, 3.0f);
    EXPECT_EQ(first, generate(1234, 3.0f));
    EXPECT_NE(first, generate(4321, 3.0f));
}

TEST_F(TinyModel, batchedPrefillEqualsTokenByTokenPrefill) {
    // 260 tokens cross the cache's first growth step (256 positions).
    std::vector<std::int32_t> prompt;
    for (int i = 0; i < 260; ++i)
        prompt.push_back((i * 37 + 11) % test::TinyTokenizerIds::vocabularySize);
    const int vocab = model_->vocabRows();

    // Feeds the prompt in pieces of at most chunk tokens and returns the logits of the decode step
    // that follows. Chunk 512 makes one call of 260 tokens, chunk 100 makes calls of 100, 100 and
    // 60, and chunk 1 makes 260 calls; in the second case the growth at 256 falls inside the last
    // piece.
    auto run = [&](int chunk) {
        auto cache = model_->makeCache();
        std::vector<float> logits(vocab);
        for (std::size_t begin = 0; begin < prompt.size(); begin += chunk) {
            std::size_t count = std::min<std::size_t>(chunk, prompt.size() - begin);
            model_->forward(std::span(prompt).subspan(begin, count), cache, logits.data());
        }
        // One decode step after the prompt uses the cache the prefill left.
        const std::int32_t next[1] = {42};
        model_->forward(next, cache, logits.data());
        // 260 prompt tokens plus the one decode token, whatever the chunk size.
        EXPECT_EQ(cache.length(), 261);
        return logits;
    };
    const auto oneShot = run(512);
    for (int chunk : {1, 100}) {
        const auto chunked = run(chunk);
        double worst = 0, scale = 0;
        for (int i = 0; i < vocab; ++i) {
            worst = std::max(worst, static_cast<double>(std::fabs(chunked[i] - oneShot[i])));
            // The bound is relative to the largest absolute logit of the one-shot run, so it does
            // not depend on how large the random weights make the logits.
            scale = std::max(scale, static_cast<double>(std::fabs(oneShot[i])));
        }
        // Same arithmetic in a different grouping: only float rounding differs.
        EXPECT_LE(worst, 1e-4 * scale) << "chunk " << chunk;
    }
}

} // namespace
} // namespace quillora::platform::llm
