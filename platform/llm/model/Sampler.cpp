/*
 * Turns a row of logits into one token index, greedily or by a weighted draw. Sampling builds
 * unnormalised softmax weights, optionally cuts them to the top-p set, then walks a running sum
 * until it passes the random target. Each draw advances the generator, so results depend on call
 * order.
 */
#include "platform/llm/model/Sampler.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quillora::platform::llm {

Sampler::Sampler(float temperature, float topP, std::uint64_t seed)
    : temperature_(temperature), topP_(topP), random_(seed) {}

std::int32_t Sampler::argmax(std::span<const float> logits) {
    std::int32_t best = 0;
    for (std::size_t i = 1; i < logits.size(); ++i)
        if (logits[i] > logits[best]) best = static_cast<std::int32_t>(i);
    return best;
}

std::int32_t Sampler::sample(std::span<const float> logits) {
    // The negated test also sends a NaN temperature to argmax; this path leaves the generator
    // untouched.
    if (!(temperature_ > 0) || logits.size() < 2) return argmax(logits);

    const std::size_t n = logits.size();
    // Subtracting the maximum keeps exponents at or below 0, so exp cannot overflow: logits 100
    // and 98 at temperature 2 weigh 1 and about 0.37.
    const double maxLogit = logits[argmax(logits)];
    probabilities_.resize(n);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // exp(-inf) is 0: masked rows can never be drawn.
        probabilities_[i] = std::exp((static_cast<double>(logits[i]) - maxLogit) / temperature_);
        total += probabilities_[i];
    }
    // Draw u in [0, 1) from the generator's raw bits so the draw is the same on every library.
    const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53;

    if (topP_ > 0 && topP_ < 1) {
        order_.resize(n);
        std::iota(order_.begin(), order_.end(), 0);
        // Stability keeps equal weights in id order, so ties cut the same way everywhere.
        std::stable_sort(order_.begin(), order_.end(), [&](std::int32_t a, std::int32_t b) {
            return probabilities_[a] > probabilities_[b];
        });
        double kept = 0;
        std::size_t count = 0;
        // Weights 1, 0.5 and 0.25 with topP 0.8 give a threshold of 1.4, so two tokens stay.
        while (count < n && kept < topP_ * total)
            kept += probabilities_[order_[count++]];
        double target = u * kept;
        double cumulative = 0;
        for (std::size_t i = 0; i < count; ++i) {
            cumulative += probabilities_[order_[i]];
            if (target < cumulative) return order_[i];
        }
        return order_[count - 1];
    }

    const double target = u * total;
    double cumulative = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (probabilities_[i] <= 0) continue;
        cumulative += probabilities_[i];
        // Keeps the fallback below on a token with nonzero weight.
        last = i;
        if (target < cumulative) return static_cast<std::int32_t>(i);
    }
    return static_cast<std::int32_t>(last);
}

} // namespace quillora::platform::llm
