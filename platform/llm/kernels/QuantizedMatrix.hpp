#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace quillora::platform::llm {

class ThreadPool; // platform/llm/ThreadPool.hpp

enum class HalfType { bf16, f16, f32 };

// One affine-quantised matrix exactly as the checkpoint stores it, usually straight from the
// memory-mapped file and therefore possibly unaligned. Borrowed: fromMLX copies what it needs.
// Weight (r, c) = scale[r][c / groupSize] · q + bias[r][c / groupSize], q the 4-bit value of
// column c: byte k of a row holds column 2k in its low nibble and column 2k+1 in its high one.
struct QuantizedMatrixView {
    const std::byte* packedWeights = nullptr; // U32 [rows, cols*bits/32], little-endian
    const std::byte* scales = nullptr;        // [rows, cols/groupSize] in scaleType
    const std::byte* biases = nullptr;        // same shape and type
    HalfType scaleType = HalfType::bf16;
    int rows = 0;
    int cols = 0;
    int groupSize = 64;
    int bits = 4;
};

enum class KernelPath { scalar, avx2, avx512vnni };

// The widest path this CPU and OS support.
KernelPath bestKernelPath();
// The path matrix products use now: the forced one, else the best.
KernelPath activeKernelPath();
bool isKernelPathSupported(KernelPath path);
// Forces a path for the whole process (nullopt returns to the best); an unsupported path is
// refused with std::invalid_argument. Meant for tests and benchmarks, not for concurrent use
// with running products.
void setKernelPathForTesting(std::optional<KernelPath> path);
const char* kernelPathName(KernelPath path);

// A 4-bit quantised matrix in an aligned copy laid out for the kernels: the nibbles of each row
// as stored (groups padded to an even count), scales and biases in the checkpoint's own format
// (bf16 or f16 stay 16-bit and are widened exactly in the kernels: a decode step reads every
// one of them, a tenth of its bytes; f32 stays f32).
//
// Products quantise the input vector to int8 per group of 64 and use integer dot products, with
// the scale applied per group and the bias term taken from the exact float sum of the inputs.
// Error against the exact product y_r = Σ_c w_rc x_c: the only approximation is the rounding
// of x, so
//     |y_r − exact| ≤ Σ_g (max_{c∈g} |x_c| / 254) · Σ_{c∈g} |scale_rg · q_rc|   (+ float rounding)
// i.e. at most 1/254 (0.4 %) of the row's scale·q mass weighted by the group's largest input;
// the roundings are independent, so real errors sit far below it: on normal random inputs
// about 2e-4 of Σ_c |w_rc·x_c| (worst 8e-4 over 512 rows of 4096 columns). The bias term adds
// no error beyond float rounding. All paths obey the same bound, and on one path a matMul row
// equals the matVec of that token bit for bit.
class QuantizedMatrix;

// One output of a batch of products over the same input: n rows of matrix->rows() floats.
struct QuantizedProduct {
    const QuantizedMatrix* matrix;
    float* y;
};

class QuantizedMatrix {
public:
    // Validates the view (pointers, bits, group size, shapes) and copies it; errors are
    // std::invalid_argument with a message for the user.
    static QuantizedMatrix fromMLX(const QuantizedMatrixView& view);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Bytes one product reads from this matrix (nibbles, scales, biases), for bandwidth figures.
    std::size_t storageBytes() const;

    // y[rows] = W·x, x[cols]. Decode: one row range per pool thread.
    void matVec(const float* x, float* y, ThreadPool& pool) const;
    // X[n, cols] row-major → Y[n, rows] row-major. Prefill: each weight block is unpacked once
    // and applied to several tokens while it sits in L1.
    void matMul(const float* x, int n, float* y, ThreadPool& pool) const;
    // Several matrices of the same column count over the same input (q/k/v, gate/up) in one
    // pool round: the input is quantised once and the threads share the row blocks of all of
    // them. Each y is bit for bit what matMul of its matrix alone writes. Matrices whose column
    // counts differ are refused with std::invalid_argument.
    static void matMulSeveral(std::span<const QuantizedProduct> products, const float* x, int n,
                              ThreadPool& pool);
    // Row `row` as floats (cols of them): the embedding lookup.
    void dequantizeRow(int row, float* out) const;
    float dequantized(int row, int col) const;

    // Layout used by the kernels; valid while this matrix lives.
    struct Packed {
        const std::uint8_t* nibbles; // rows × rowBytes, 64-byte aligned
        const void* scales;          // rows × paddedGroups in scaleType
        const void* biases;          // rows × paddedGroups in scaleType
        HalfType scaleType;
        int rows;
        int paddedGroups;
        std::size_t rowBytes; // paddedGroups × 32
    };
    Packed packed() const;

private:
    // Small buffers come from the heap, large ones are mapped on their own (mappedBytes > 0).
    struct BufferDeleter {
        BufferDeleter() noexcept : mappedBytes(0) {}
        explicit BufferDeleter(std::size_t mapped) noexcept : mappedBytes(mapped) {}
        void operator()(std::byte* p) const;
        std::size_t mappedBytes;
    };
    using Buffer = std::unique_ptr<std::byte, BufferDeleter>;
    // Zero-filled, 64-byte aligned.
    static Buffer allocate(std::size_t bytes);

    QuantizedMatrix() = default;

    int rows_ = 0;
    int cols_ = 0;
    int groups_ = 0;       // groups of 64 columns
    int paddedGroups_ = 0; // groups_ rounded up to even
    HalfType scaleType_ = HalfType::f32;
    Buffer nibbles_;
    Buffer scales_;
    Buffer biases_;
};

} // namespace quillora::platform::llm
