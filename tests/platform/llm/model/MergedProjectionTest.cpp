// The layer graphs run q/k/v and gate/up as one pool round each; over the real checkpoint
// layout of every architecture the merged outputs must equal the separate products exactly.
#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/Linear.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TinyModelWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace quillora::platform::llm {
namespace {

using test::TinyModelOptions;
using test::TinyModelType;

struct Case {
    const char* name;
    TinyModelOptions options;
};

// Each architecture gets its own seed and so its own random weights. The tweak is a plain function
// pointer, so the lambdas passed here cannot capture anything.
TinyModelOptions with(TinyModelType type, void (*tweak)(TinyModelOptions&) = nullptr) {
    TinyModelOptions o;
    o.type = type;
    o.seed = 3 + static_cast<int>(type);
    if (tweak) tweak(o);
    return o;
}

std::vector<Case> cases() {
    return {
        // q 128 rows, k and v 64: the biases live beside the matrices in the folder.
        {"qwen2", with(TinyModelType::qwen2)},
        {"qwen3", with(TinyModelType::qwen3)},
        {"hunyuan", with(TinyModelType::hunyuanDense)},
        // q 8 × 56 = 448 rows, k and v 56 rows (not a whole row block), gate/up in groups
        // of 128.
        {"qwen3OddShapes", with(TinyModelType::qwen3,
                                [](TinyModelOptions& o) {
                                    o.heads = 8;
                                    o.kvHeads = 1;
                                    o.headDim = 56;
                                    o.intermediateSize = 384;
                                    o.groupSize = 128;
                                })},
        // One float matrix among quantised ones takes the separate path for its group.
        {"qwen2FloatKeys", with(TinyModelType::qwen2,
                                [](TinyModelOptions& o) {
                                    // The module has to be in layer 0, since that is the only
                                    // layer the test loads. Gate and up stay quantised, so this
                                    // case covers a mixed group and a uniform one.
                                    o.unquantizedModules = {"model.layers.0.self_attn.k_proj"};
                                })},
    };
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class MergedProjections : public testing::TestWithParam<Case> {};

// The fixed seed makes a failure repeatable. The exact values do not matter, because both ways of
// computing a product read the same x.
std::vector<float> inputs(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 1.0f);
    std::vector<float> x(count);
    for (auto& v : x)
        v = d(rng);
    return x;
}

// x holds n consecutive input rows, and every matrix in linears has to take the same input width
// because they all read that one buffer.
void expectMergedEqualsSeparate(const std::vector<const Linear*>& linears, const float* x, int n,
                                ThreadPool& pool) {
    std::vector<std::vector<float>> merged, separate;
    std::vector<LinearProduct> products;
    merged.reserve(linears.size());
    for (const Linear* l : linears) {
        const std::size_t size = static_cast<std::size_t>(n) * l->rows();
        // NaN compares unequal even to itself, so an output element that is never written fails
        // the comparison, even if both paths skip the same one. Filling with zeros would hide
        // that.
        merged.emplace_back(size, NAN);
        separate.emplace_back(size, NAN);
        l->matMul(x, n, separate.back().data(), pool);
        // The product keeps a raw pointer into the buffer in merged, so merged has to stay alive
        // and its inner vectors must not be resized until matMulSeveral has returned.
        products.push_back({l, merged.back().data()});
    }
    Linear::matMulSeveral(products, x, n, pool);
    for (std::size_t i = 0; i < linears.size(); ++i) {
        // Exact equality is intended: merging may change how work is shared out among threads but
        // not the order of float operations within a row.
        ASSERT_EQ(merged[i], separate[i]) << "product " << i;
    }
}

TEST_P(MergedProjections, attentionAndGateUpRoundsEqualTheSeparateProducts) {
    test::TempDir dir;
    const TinyModelOptions& o = GetParam().options;
    test::writeTinyModel(dir.path(), o);
    const ModelConfig config = ModelConfig::fromFolder(dir.path());
    const ModelWeights weights(dir.path());
    auto linear = [&](const char* name, int rows, int cols) {
        return Linear::load(weights, std::string("model.layers.0.") + name, config, rows, cols);
    };
    // Query rows follow the number of heads, key and value rows the number of key/value heads. The
    // odd-shaped case gives 8 × 56 = 448 against 1 × 56 = 56, so the merged round has to split
    // matrices of very different heights.
    const int qRows = o.heads * o.headDim, kvRows = o.kvHeads * o.headDim;
    const Linear q = linear("self_attn.q_proj", qRows, o.hiddenSize);
    const Linear k = linear("self_attn.k_proj", kvRows, o.hiddenSize);
    const Linear v = linear("self_attn.v_proj", kvRows, o.hiddenSize);
    const Linear gate = linear("mlp.gate_proj", o.intermediateSize, o.hiddenSize);
    const Linear up = linear("mlp.up_proj", o.intermediateSize, o.hiddenSize);

    // Six input rows are enough for the largest n below; the n = 1 runs read just the first of
    // them.
    const std::vector<float> x = inputs(static_cast<std::size_t>(6) * o.hiddenSize, 9);
    // One thread gives the undivided order of work and four make the pool split it, so a result
    // that depends on the split shows up as a difference. The token counts cover a single decode
    // step and a small prompt batch.
    for (unsigned threads : {1u, 4u}) {
        ThreadPool pool(threads);
        for (int n : {1, 6}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << " tokens " << n);
            expectMergedEqualsSeparate({&q, &k, &v}, x.data(), n, pool);
            expectMergedEqualsSeparate({&gate, &up}, x.data(), n, pool);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Architectures, MergedProjections, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillora::platform::llm
