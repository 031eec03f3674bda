#include "platform/llm/kernels/ActivationQuantizer.hpp"

#include <algorithm>
#include <cmath>

namespace quillora::platform::llm {
namespace {

// std::nearbyint for |v| < 2^22 in the default rounding mode: adding and removing 1.5·2^23
// leaves no fraction bits, so the addition itself rounds half to even. Inline, where
// nearbyint is a library call per value (this runs for every column of every product).
inline float roundToEven(float v) {
    constexpr float kShift = 12582912.0f;
    return (v + kShift) - kShift;
}

} // namespace

void QuantizedActivations::quantize(const float* x, int tokens, int cols) {
    const int groups = cols / kGroup;
    tokens_ = tokens;
    paddedGroups_ = groups + (groups & 1);
    values_.assign(valueStride() * tokens, 0);
    steps_.assign(stepStride() * tokens, 0.0f);
    sums_.assign(sumStride() * tokens, 0.0f);

    for (int t = 0; t < tokens; ++t) {
        const float* row = x + static_cast<std::size_t>(t) * cols;
        std::int8_t* q = values_.data() + t * valueStride();
        float* steps = steps_.data() + t * stepStride();
        float* sums = sums_.data() + t * sumStride();
        for (int g = 0; g < groups; ++g) {
            const float* in = row + g * kGroup;
            float maxAbs = 0.0f;
            float sum = 0.0f;
            for (int i = 0; i < kGroup; ++i) {
                maxAbs = std::max(maxAbs, std::fabs(in[i]));
                sum += in[i];
            }
            const float step = maxAbs / 127.0f;
            const float inverse = step > 0.0f ? 1.0f / step : 0.0f;
            // Position of the group's 32 even columns; the odd ones follow 64 bytes later.
            std::int8_t* even = q + (g / 2) * 128 + (g % 2) * 32;
            std::int8_t* odd = even + 64;
            for (int i = 0; i < kGroup / 2; ++i) {
                // Clamp guards against inverse·maxAbs rounding a hair above 127.
                const float e = std::clamp(roundToEven(in[2 * i] * inverse), -127.0f, 127.0f);
                const float o = std::clamp(roundToEven(in[2 * i + 1] * inverse), -127.0f, 127.0f);
                even[i] = static_cast<std::int8_t>(e);
                odd[i] = static_cast<std::int8_t>(o);
            }
            std::fill(steps + g * 8, steps + g * 8 + 8, step);
            sums[g] = sum;
        }
    }
}

} // namespace quillora::platform::llm
