// The quantised forward pass of each architecture against the double-precision reference that
// reads the same folder with its own code.
#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/Generator.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"
#include "platform/llm/model/Transformer.hpp"
#include "tests/platform/llm/model/ReferenceModel.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TinyModelWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quillora::platform::llm {
namespace {

using test::TinyModelOptions;
using test::TinyModelType;

// Tolerance on every logit, as a fraction of the reference logits' spread (max - min, about 20
// for the Qwen2 models and 45 for the others). The quantised kernels round activations to int8
// per group of 64 (at most 1/254 of a group's largest value); through two layers and the output
// matrix that leaves an error of 0.2 to 0.8 logits whatever the spread, i.e. up to about 2.4 % of
// the narrow Qwen2 spread. The error is a fixed draw of the roundings: any change of float order
// (a fused multiply-add, another summation tree) draws again, so the bound leaves room for that.
// Plain float weights take the exact path; the cache keeps keys and values as half floats
// (11 significant bits), which leaves about 2e-4 of the spread. A wrong rotation, head mapping,
// norm order or cache offset moves logits by tens of percent.
constexpr double kQuantizedTolerance = 0.03;
constexpr double kFloatTolerance = 5e-4;

struct Case {
    const char* name;
    TinyModelOptions options;
    double tolerance = kQuantizedTolerance;
};

TinyModelOptions with(TinyModelType type, void (*tweak)(TinyModelOptions&) = nullptr) {
    TinyModelOptions o;
    o.type = type;
    o.seed = 7 + static_cast<int>(type);
    if (tweak) tweak(o);
    return o;
}

std::vector<Case> cases() {
    return {
        {"qwen3Float",
         with(TinyModelType::qwen3,
              [](TinyModelOptions& o) {
                  o.quantized = false;
                  o.scaleType = test::TinyFloatType::f32;
              }),
         kFloatTolerance},
        {"qwen2Float", with(TinyModelType::qwen2, [](TinyModelOptions& o) { o.quantized = false; }),
         kFloatTolerance},
        {"hunyuanFloat",
         with(TinyModelType::hunyuanDense, [](TinyModelOptions& o) { o.quantized = false; }),
         kFloatTolerance},
        {"qwen2", with(TinyModelType::qwen2)},
        {"qwen3", with(TinyModelType::qwen3)},
        {"hunyuan", with(TinyModelType::hunyuanDense)},
        // Heads x head_dim wider than hidden, as in Qwen3-4B: q_proj and o_proj not square.
        {"qwen3WideHeads", with(TinyModelType::qwen3, [](TinyModelOptions& o) { o.headDim = 64; })},
        {"qwen2Sharded", with(TinyModelType::qwen2, [](TinyModelOptions& o) { o.shards = 3; })},
        {"hunyuanShardedF16", with(TinyModelType::hunyuanDense,
                                   [](TinyModelOptions& o) {
                                       o.shards = 2;
                                       o.scaleType = test::TinyFloatType::f16;
                                   })},
        {"qwen3FourKVHeadsOneFloatLayer", with(TinyModelType::qwen3,
                                               [](TinyModelOptions& o) {
                                                   o.heads = 8;
                                                   o.kvHeads = 4;
                                                   o.headDim = 16;
                                                   o.unquantizedModules = {
                                                       "model.layers.1.mlp.down_proj"};
                                               })},
    };
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ForwardPass : public testing::TestWithParam<Case> {};

struct Loaded {
    ModelConfig config;
    std::unique_ptr<Transformer> model;
};

Loaded load(const std::filesystem::path& folder) {
    Loaded l{ModelConfig::fromFolder(folder), nullptr};
    l.model =
        Transformer::load(l.config, std::make_shared<ModelWeights>(folder), ThreadPool::shared());
    return l;
}

double maxDifference(const std::vector<float>& ours, const std::vector<double>& reference) {
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::fabs(ours[i] - reference[i]));
    return worst;
}

std::int32_t argmax(const std::vector<double>& v) {
    return static_cast<std::int32_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

double spreadOf(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
}

double topTwoGap(std::vector<double> v) {
    std::partial_sort(v.begin(), v.begin() + 2, v.end(), std::greater<>());
    return v[0] - v[1];
}

const std::vector<std::int32_t> kPrompt = {262, 117, 115, 101, 114, 198,
                                           72,  258, 256, 263, 198, 262};

TEST_P(ForwardPass, logitsOfPromptAndEveryDecodeStepMatchTheFloatReference) {
    test::TempDir dir;
    test::writeTinyModel(dir.path(), GetParam().options);
    auto loaded = load(dir.path());
    test::reference::Model reference(dir.path());
    ASSERT_EQ(loaded.model->vocabRows(), reference.vocab());

    auto cache = loaded.model->makeCache();
    std::vector<float> logits(reference.vocab());
    std::vector<std::int32_t> sequence = kPrompt;
    loaded.model->forward(sequence, cache, logits.data());
    for (int step = 0; step < 8; ++step) {
        auto expected = reference.logits(sequence);
        const double spread = spreadOf(expected);
        ASSERT_GT(spread, 10.0) << "random weights too weak to tell a fault from noise";
        EXPECT_LE(maxDifference(logits, expected), GetParam().tolerance * spread)
            << "after " << sequence.size() << " tokens, spread " << spread;
        // Continue with the reference's choice so both keep seeing the same sequence.
        const std::int32_t next = argmax(expected);
        sequence.push_back(next);
        const std::int32_t one[1] = {next};
        loaded.model->forward(one, cache, logits.data());
    }
    EXPECT_EQ(cache.length(), static_cast<int>(sequence.size()));
}

TEST_P(ForwardPass, greedyGenerationFollowsTheReferenceWhereItsChoiceIsClear) {
    test::TempDir dir;
    test::writeTinyModel(dir.path(), GetParam().options);
    auto loaded = load(dir.path());
    test::reference::Model reference(dir.path());

    TransformerPredictor predictor(*loaded.model);
    Generator generator(predictor, {}, loaded.model->vocabRows());
    GenerateParameters parameters;
    parameters.temperature = 0;
    parameters.maxTokens = 10;
    std::vector<std::int32_t> generated;
    generator.generate(kPrompt, parameters, [&](const std::vector<std::int32_t>& tokens) {
        generated = tokens;
        return GenerationStep::more;
    });
    ASSERT_EQ(generated.size(), 10u);

    // With every logit within the tolerance, the choice is certain once the reference's top two
    // differ by more than twice the tolerance; a closer call may go either way, and after it
    // the sequences part.
    std::vector<std::int32_t> sequence = kPrompt;
    int clearSteps = 0;
    for (std::size_t i = 0; i < generated.size(); ++i) {
        auto expected = reference.logits(sequence);
        const double margin = 2 * GetParam().tolerance * spreadOf(expected);
        if (generated[i] != argmax(expected)) {
            EXPECT_LE(topTwoGap(expected), margin) << "step " << i;
            break;
        }
        if (topTwoGap(expected) > margin) ++clearSteps;
        sequence.push_back(generated[i]);
    }
    EXPECT_GT(clearSteps, 2);
}

INSTANTIATE_TEST_SUITE_P(Architectures, ForwardPass, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillora::platform::llm
