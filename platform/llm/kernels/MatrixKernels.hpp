#pragma once

#include "platform/llm/kernels/QuantizedMatrix.hpp"

#include <cstddef>
#include <cstdint>

namespace quillora::platform::llm::kernels {

// The activations as plain pointers. The vector kernels take only plain data and call no inline
// function of a shared header: an inline function compiled in a file built with -mavx2 could be
// the copy the linker keeps for everyone, and crash a CPU without AVX2.
struct ActivationBlock {
    const std::int8_t* values;
    const float* stepLanes;
    const float* sums;
    std::size_t valueStride;
    std::size_t stepStride;
    std::size_t sumStride;
    int tokens;
};

// Every path computes, for rows [rowBegin, rowEnd) and every token t of x,
//     y[t·ldy + r] = Σ_g scale[r][g]·step[t][g]·Σ_{c∈g} q[r][c]·xq[t][c]  +  Σ_g
//     bias[r][g]·Σx[t][g]
// with the integer inner sums exact. Per token the float operations run in the same order
// however many tokens there are, so a matMul row equals the matVec of that token.
using MatrixKernel = void (*)(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd,
                              const ActivationBlock& x, float* y, std::size_t ldy);

void matrixKernelScalar(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd,
                        const ActivationBlock& x, float* y, std::size_t ldy);
// Only callable when CpuFeatures says so; defined in files built with the wider instruction sets.
void matrixKernelAvx2(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd,
                      const ActivationBlock& x, float* y, std::size_t ldy);
void matrixKernelAvx512(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd,
                        const ActivationBlock& x, float* y, std::size_t ldy);

// Rows a kernel call handles together before moving to the next token chunk: their weights
// (16 rows of at most a few KiB) stay in L1 while every token of the chunk passes over them.
constexpr int kRowBlock = 16;

} // namespace quillora::platform::llm::kernels
