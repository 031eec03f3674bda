#include "platform/llm/kernels/ActivationQuantizer.hpp"

#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/kernels/Activations.hpp"
#include "platform/llm/kernels/QuantizedMatrix.hpp"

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

// Below this many values a pool round costs more than it saves. Rows go four slices a thread, so
// a descheduled thread's untouched rows are taken by the others.
constexpr std::size_t kParallelValues = 16384;

} // namespace

void QuantizedActivations::prepare(int tokens, int cols) {
    tokens_ = tokens;
    cols_ = cols;
    const std::size_t values = static_cast<std::size_t>(tokens) * cols;
    const std::size_t groups = values / kGroup;
    if (values_.size() < values) values_.resize(values);
    if (steps_.size() < groups) steps_.resize(groups);
    if (sums_.size() < groups) sums_.resize(groups);
}

void QuantizedActivations::quantize(const float* x, int tokens, int cols, ThreadPool* pool) {
    prepare(tokens, cols);
    auto rows = [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t)
            quantizeRow(static_cast<int>(t), x + t * cols);
    };
    if (pool && tokens > 1 && static_cast<std::size_t>(tokens) * cols >= kParallelValues)
        pool->parallelFor(static_cast<std::size_t>(tokens), rows, 4);
    else
        rows(0, static_cast<std::size_t>(tokens));
}

void QuantizedActivations::quantizeRow(int token, const float* x) {
    for (int g = 0; g < groups(); ++g)
        quantizeGroup(token, g, x + g * kGroup);
}

void QuantizedActivations::quantizeGroup(int token, int group, const float* in) {
    std::int8_t* q = values_.data() + token * valueStride() + group * kGroup;
    const std::size_t at = token * groupStride() + group;
    if (activeKernelPath() == KernelPath::avx512vnni) {
        kernels::quantizeGroupAvx512(in, q, steps_[at], sums_[at]);
        return;
    }
    float maxAbs = 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < kGroup; ++i) {
        maxAbs = std::max(maxAbs, std::fabs(in[i]));
        sum += in[i];
    }
    const float step = maxAbs / 127.0f;
    const float inverse = step > 0.0f ? 1.0f / step : 0.0f;
    for (int i = 0; i < kGroup; ++i) {
        // Clamp guards against inverse·maxAbs rounding a hair above 127.
        q[i] = static_cast<std::int8_t>(std::clamp(roundToEven(in[i] * inverse), -127.0f, 127.0f));
    }
    steps_[at] = step;
    sums_[at] = sum;
}

} // namespace quillora::platform::llm
