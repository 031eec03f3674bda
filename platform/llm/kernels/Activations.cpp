/*
 * Multiplies a sigmoid-gated run of 16 floats by its partner run, picking a vector kernel on each
 * call from the active path and falling back to a plain loop when that path is scalar.
 */
#include "platform/llm/kernels/Activations.hpp"

#include "platform/llm/kernels/QuantizedMatrix.hpp"

#include <cmath>

namespace quillora::platform::llm {

void swiGluPairs(const float* gateUp, float* out, int pairs) {
    switch (activeKernelPath()) {
    case KernelPath::avx512vnni:
        kernels::swiGluPairsAvx512(gateUp, out, pairs);
        return;
    case KernelPath::avx2:
        kernels::swiGluPairsAvx2(gateUp, out, pairs);
        return;
    case KernelPath::scalar:
        break;
    }
    swiGluPairsPortable(gateUp, out, pairs);
}

void swiGluPairsPortable(const float* gateUp, float* out, int pairs) {
    for (int p = 0; p < pairs; ++p) {
        for (int i = 0; i < 16; ++i) {
            const float g = gateUp[32 * p + i];
            // For g = -100 the exponential overflows to infinity and the quotient becomes -0, not
            // NaN.
            out[16 * p + i] = g / (1.0f + std::exp(-g)) * gateUp[32 * p + 16 + i];
        }
    }
}

} // namespace quillora::platform::llm
