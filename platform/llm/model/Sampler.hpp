#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace quillora::platform::llm {

// Picks the next token from a row of logits. Temperature 0 takes the arg-max (lowest id on a
// tie); otherwise a draw from softmax(logits / temperature), restricted to the smallest set of
// most likely tokens whose probability reaches topP when 0 < topP < 1. Equal seeds give equal
// draws for equal logits.
class Sampler {
public:
    Sampler(float temperature, float topP, std::uint64_t seed);

    std::int32_t sample(std::span<const float> logits);

    static std::int32_t argmax(std::span<const float> logits);

private:
    float temperature_;
    float topP_;
    std::mt19937_64 random_;
    std::vector<double> probabilities_;
    std::vector<std::int32_t> order_;
};

} // namespace quillora::platform::llm
