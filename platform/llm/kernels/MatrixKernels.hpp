#pragma once

#include "platform/llm/kernels/QuantizedMatrix.hpp"

#include <cstddef>
#include <cstdint>

namespace quillora::platform::llm::kernels {

// The activations as plain pointers. The vector kernels take only plain data and call no inline
// function of a shared header: an inline function compiled in a file built with -mavx2 could be
// the copy the linker keeps for everyone, and crash a CPU without AVX2.
struct ActivationBlock {
    const std::int8_t* values; // [tokens][valueStride], column order
    const float* steps;        // [tokens][groupStride]
    const float* sums;         // [tokens][groupStride]
    std::size_t valueStride;
    std::size_t groupStride;
    int tokens;
};

// Rows the weights interleave: a record holds one group of 64 columns of 16 consecutive rows, so
// one 512-bit integer dot product yields 16 rows' partial sums at once, with no horizontal sum.
constexpr int kRowBlock = 16;

// Every path computes, for the rows of blocks [blockBegin, blockEnd) and every token t of x,
//     y[t·ldy + r] = Σ_g ( scale[r][g]·step[t][g]·Σ_{c∈g} q[r][c]·xq[t][c]  +  bias[r][g]·Σx[t][g]
//     )
// with the integer inner sums exact, accumulating over g in order. Per token the float
// operations are the same however many tokens there are, so a matMul row equals the matVec of
// that token bit for bit. Rows past w.rows in the last block are not written.
using MatrixKernel = void (*)(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
                              const ActivationBlock& x, float* y, std::size_t ldy);

void matrixKernelScalar(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
                        const ActivationBlock& x, float* y, std::size_t ldy);
// Only callable when CpuFeatures says so; defined in files built with the wider instruction sets.
void matrixKernelAvx2(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
                      const ActivationBlock& x, float* y, std::size_t ldy);
void matrixKernelAvx512(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
                        const ActivationBlock& x, float* y, std::size_t ldy);

} // namespace quillora::platform::llm::kernels
