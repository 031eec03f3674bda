#pragma once

#include <cstdint>

namespace quillora::platform::llm {

// SwiGLU over gate and up stored in alternating runs of 16, the layout of the fused gate/up
// product: out[16p + i] = silu(gateUp[32p + i]) · gateUp[32p + 16 + i] for p < pairs, with
// silu(g) = g / (1 + e^−g). Vectorised on the current kernel path (the exponential to about one
// unit in the last place), else the portable loop it is tested against.
void swiGluPairs(const float* gateUp, float* out, int pairs);
void swiGluPairsPortable(const float* gateUp, float* out, int pairs);

namespace kernels {
// Only callable when CpuFeatures says so.
void swiGluPairsAvx512(const float* gateUp, float* out, int pairs);
void swiGluPairsAvx2(const float* gateUp, float* out, int pairs);
// One group of 64 activations to int8 as QuantizedActivations::quantizeGroup does it: writes
// the values and returns the step (max|x| / 127) and Σx (summed lane-wise, then across lanes).
void quantizeGroupAvx512(const float* in, std::int8_t* q, float& step, float& sum);
} // namespace kernels

} // namespace quillora::platform::llm
