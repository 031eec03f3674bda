// The vector SwiGLU and activation rounding against their portable forms.
#include "platform/llm/kernels/Activations.hpp"
#include "platform/llm/kernels/ActivationQuantizer.hpp"
#include "platform/llm/kernels/QuantizedMatrix.hpp"
#include "tests/platform/llm/kernels/KernelPaths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quillora::platform::llm {
namespace {

std::vector<KernelPath> vectorPaths() {
    std::vector<KernelPath> paths;
    for (auto p : {KernelPath::avx2, KernelPath::avx512vnni})
        if (isKernelPathSupported(p)) paths.push_back(p);
    return paths;
}

// Gates far into both tails (where e^−g overflows or vanishes), zeros, and ordinary values.
TEST(Activations, swiGluOfEveryPathFollowsThePortableLoop) {
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    const int pairs = 13;
    std::vector<float> gateUp(32 * pairs);
    for (float& v : gateUp)
        v = normal(rng);
    const float edges[] = {0.0f, -0.0f, 90.0f, -90.0f, 200.0f, -200.0f, 1e-30f, -1e-30f};
    for (int i = 0; i < 8; ++i)
        gateUp[32 * 3 + i] = edges[i];
    std::vector<float> expected(16 * pairs);
    swiGluPairsPortable(gateUp.data(), expected.data(), pairs);
    for (KernelPath path : vectorPaths()) {
        ForcedPath forced(path);
        std::vector<float> out(16 * pairs, NAN);
        swiGluPairs(gateUp.data(), out.data(), pairs);
        for (int i = 0; i < 16 * pairs; ++i) {
            ASSERT_FALSE(std::isnan(out[i])) << i << " on " << kernelPathName(path);
            ASSERT_NEAR(out[i], expected[i], 4e-7f * std::fabs(expected[i]) + 1e-30f)
                << "column " << i << " on " << kernelPathName(path);
        }
    }
}

// The rounded values and steps are those of the portable rounding exactly (the same maximum,
// the same rounding to nearest even); only the group sums may differ in their last bits.
TEST(Activations, vectorRoundingGivesThePortableValuesAndSteps) {
    if (!isKernelPathSupported(KernelPath::avx512vnni)) GTEST_SKIP() << "no AVX-512 here";
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    const int tokens = 3, cols = 256;
    std::vector<float> x(tokens * cols);
    for (float& v : x)
        v = normal(rng);
    // A group of zeros, a group whose values sit exactly halfway between two steps.
    for (int c = 0; c < 64; ++c)
        x[64 + c] = 0.0f;
    for (int c = 0; c < 64; ++c)
        x[cols + c] = (c % 2 ? 127.0f : 0.5f + (c % 7)) / 127.0f * 3.0f;
    QuantizedActivations portable, vector;
    {
        ForcedPath forced(KernelPath::scalar);
        portable.quantize(x.data(), tokens, cols);
    }
    {
        ForcedPath forced(KernelPath::avx512vnni);
        vector.quantize(x.data(), tokens, cols);
    }
    for (int t = 0; t < tokens; ++t) {
        for (int c = 0; c < cols; ++c)
            ASSERT_EQ(vector.values(t)[c], portable.values(t)[c]) << t << " " << c;
        for (int g = 0; g < cols / 64; ++g) {
            ASSERT_EQ(vector.step(t, g), portable.step(t, g));
            double exact = 0, magnitude = 0;
            for (int c = 0; c < 64; ++c) {
                exact += x[t * cols + g * 64 + c];
                magnitude += std::fabs(x[t * cols + g * 64 + c]);
            }
            ASSERT_NEAR(vector.groupSums(t)[g], exact, 1e-6 * magnitude);
        }
    }
}

} // namespace
} // namespace quillora::platform::llm
