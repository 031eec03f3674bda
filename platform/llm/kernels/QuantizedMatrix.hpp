#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace quillora::platform::llm {

class ThreadPool;           // platform/llm/ThreadPool.hpp
class QuantizedActivations; // platform/llm/kernels/ActivationQuantizer.hpp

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

// A 4-bit quantised matrix in an aligned copy laid out for the kernels. Rows go in blocks of 16;
// a block is a run of records, one per group of 64 columns, each 64-byte aligned:
//     [16 scales | 16 biases | 512 bytes of nibbles]
// scales and biases in the checkpoint's own format (bf16 or f16 stay 16-bit and are widened
// exactly in the kernels: a decode step reads every one of them; f32 stays f32). The nibbles
// are in 8 chunks of 64 bytes; in chunk k, byte 4j+i holds row j's column 8k+i (low nibble) and
// column 8k+4+i (high nibble). So one chunk, split into its low and high nibbles, gives two
// vectors of four columns for each of 16 rows: the operands of two 512-bit integer dot products
// against four broadcast activation bytes. A decode thread streams its blocks front to back.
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
    static constexpr int kRowBlock = 16;

    // Validates the view (pointers, bits, group size, shapes) and copies it; errors are
    // std::invalid_argument with a message for the user. With a pool the row blocks are packed
    // in one round (a model's load is mostly this copy).
    static QuantizedMatrix fromMLX(const QuantizedMatrixView& view, ThreadPool* pool = nullptr);
    // Two matrices of the same shape as one of twice the rows, their blocks alternating: rows
    // 32i..32i+15 are rows 16i.. of `a`, rows 32i+16..32i+31 the same rows of `b`. A thread that
    // computes a range of block pairs has both halves of each row pair (gate and up) at hand.
    // Both need a row count that is a multiple of 16 and the same format.
    static QuantizedMatrix interleaved(const QuantizedMatrixView& a, const QuantizedMatrixView& b,
                                       ThreadPool* pool = nullptr);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int blocks() const { return blocks_; }
    // Bytes one product reads from this matrix (nibbles, scales, biases), for bandwidth figures.
    std::size_t storageBytes() const;

    // y[rows] = W·x, x[cols]. Decode: one slice of row blocks per pool thread.
    void matVec(const float* x, float* y, ThreadPool& pool) const;
    // X[n, cols] row-major → Y[n, rows] row-major. Prefill: each weight record is unpacked once
    // per tile of tokens and applied to all of them while it sits in registers.
    void matMul(const float* x, int n, float* y, ThreadPool& pool) const;
    // The same product over activations quantised already (x.cols() == cols()).
    void matMul(const QuantizedActivations& x, float* y, ThreadPool& pool) const;
    // Several matrices of the same column count over the same input (q/k/v) in one pool round:
    // the input is quantised once and the threads share the row blocks of all of them. Each y is
    // bit for bit what matMul of its matrix alone writes. Matrices whose column counts differ
    // are refused with std::invalid_argument.
    static void matMulSeveral(std::span<const QuantizedProduct> products, const float* x, int n,
                              ThreadPool& pool);
    static void matMulSeveral(std::span<const QuantizedProduct> products,
                              const QuantizedActivations& x, ThreadPool& pool);
    // Rows of blocks [blockBegin, blockEnd) for every token of x, on the calling thread:
    // y[t·ldy + r]. For callers that fuse their own work into the same pool round.
    void computeBlocks(int blockBegin, int blockEnd, const QuantizedActivations& x, float* y,
                       std::size_t ldy) const;
    // Row `row` as floats (cols of them): the embedding lookup.
    void dequantizeRow(int row, float* out) const;
    float dequantized(int row, int col) const;

    // Layout used by the kernels; valid while this matrix lives.
    struct Packed {
        const std::uint8_t* records; // blocks × groups records, 64-byte aligned
        HalfType scaleType;
        int rows;
        int blocks;
        int groups;
        std::size_t recordBytes;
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
    // Allocates the records for `rows` rows of the view's columns and format.
    static QuantizedMatrix withShape(const QuantizedMatrixView& view, int rows);
    // Copies row `from` of `view` into row `to` of this matrix.
    void packRow(const QuantizedMatrixView& view, int from, int to);
    // Calls pack(block) for every row block, in one pool round when there is a pool.
    template <class Pack> void eachBlock(ThreadPool* pool, const Pack& pack);
    std::uint8_t* record(int block, int group) {
        return reinterpret_cast<std::uint8_t*>(records_.get()) +
               (static_cast<std::size_t>(block) * groups_ + group) * recordBytes_;
    }
    const std::uint8_t* record(int block, int group) const {
        return reinterpret_cast<const std::uint8_t*>(records_.get()) +
               (static_cast<std::size_t>(block) * groups_ + group) * recordBytes_;
    }

    int rows_ = 0;
    int cols_ = 0;
    int groups_ = 0; // groups of 64 columns
    int blocks_ = 0; // blocks of 16 rows
    HalfType scaleType_ = HalfType::f32;
    std::size_t recordBytes_ = 0;
    Buffer records_;
};

} // namespace quillora::platform::llm
