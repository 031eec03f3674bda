/*
 * Repacks 4-bit weight matrices into records of 16 rows by 64 columns and multiplies them with
 * int8 activations on a thread pool. Construction validates a view, allocates zeroed memory and
 * copies each row into the records of its block; products then only read them. A product given
 * floats quantizes them once, then cuts the row blocks of its matrices into slices for the kernel
 * of the active path. That path is process-wide state: the widest the processor supports, unless a
 * test forces another. The dequantize methods read the same layout back into floats.
 */
#include "platform/llm/kernels/QuantizedMatrix.hpp"

#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/kernels/ActivationQuantizer.hpp"
#include "platform/llm/kernels/CpuFeatures.hpp"
#include "platform/llm/kernels/Half.hpp"
#include "platform/llm/kernels/MatrixKernels.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace quillora::platform::llm {
namespace {

constexpr int kGroup = QuantizedActivations::kGroup;
constexpr int kBlock = kernels::kRowBlock;
constexpr std::size_t kNibbleBytes = 512; // one group of 16 rows
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr unsigned kSlicesPerThread = 4;

// -1: no forced path.
std::atomic<int> gForcedPath{-1};

// Does not check the processor itself: the path must be a supported one, which activeKernelPath
// ensures.
kernels::MatrixKernel kernelFor(KernelPath path) {
    switch (path) {
    case KernelPath::avx512vnni:
        return kernels::matrixKernelAvx512;
    case KernelPath::avx2:
        return kernels::matrixKernelAvx2;
    case KernelPath::scalar:
        break;
    }
    return kernels::matrixKernelScalar;
}

std::size_t scaleBytes(HalfType type) {
    return type == HalfType::f32 ? 4 : 2;
}

// index counts elements, not bytes. Records keep scales and biases in their source format, so
// widening to float happens here, at each read. memcpy avoids any demand on the alignment of base.
float readScale(const void* base, std::size_t index, HalfType type) {
    const auto* bytes = static_cast<const std::byte*>(base);
    switch (type) {
    case HalfType::bf16:
        return bf16ToFloat(loadU16(bytes + index * 2));
    case HalfType::f16:
        return f16ToFloat(loadU16(bytes + index * 2));
    case HalfType::f32: {
        float v;
        std::memcpy(&v, bytes + index * 4, sizeof v);
        return v;
    }
    }
    return 0.0f;
}

// Where column c of row j (within its block) sits in a record's nibbles.
struct NibbleSpot {
    std::size_t byte;
    bool high;
};
// Row j owns four bytes in each 64-byte chunk of eight columns. For j = 2, c = 13 the chunk is 1
// and the position within it 5, giving byte 64 + 8 + 1 = 73, high nibble.
NibbleSpot spotOf(int j, int c) {
    const int chunk = c / 8;
    const int within = c % 8;
    return {static_cast<std::size_t>(chunk) * 64 + static_cast<std::size_t>(j) * 4 + within % 4,
            within >= 4};
}

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument("无法载入量化矩阵：" + why);
}

// Runs before anything is allocated or read, so a refused view costs nothing. The later code
// relies on these checks for its divisions by the group size and for its copies from the three
// pointers.
void validate(const QuantizedMatrixView& v) {
    if (!v.packedWeights) refuse("缺少打包权重数据（weight 为空）");
    if (!v.scales) refuse("缺少缩放系数数据（scales 为空）");
    if (!v.biases) refuse("缺少偏移量数据（biases 为空）");
    if (v.bits != 4) {
        refuse("不支持 " + std::to_string(v.bits) + " 位量化，仅支持 4 位");
    }
    if (v.groupSize != 64 && v.groupSize != 128) {
        refuse("不支持分组大小 " + std::to_string(v.groupSize) + "，仅支持 64 或 128");
    }
    if (v.scaleType != HalfType::bf16 && v.scaleType != HalfType::f16 &&
        v.scaleType != HalfType::f32) {
        refuse("缩放系数的数据类型无效");
    }
    if (v.rows <= 0 || v.cols <= 0) {
        refuse("矩阵形状无效（" + std::to_string(v.rows) + " × " + std::to_string(v.cols) + "）");
    }
    // Both accepted group sizes are multiples of 64, so this also makes cols / kGroup exact and
    // leaves no partial record at the end of a row.
    if (v.cols % v.groupSize != 0) {
        refuse("列数 " + std::to_string(v.cols) + " 不是分组大小 " + std::to_string(v.groupSize) +
               " 的整数倍");
    }
    // The kernels index rows with int and bytes with size_t; keep both far from overflow.
    if (static_cast<long long>(v.rows) * v.cols > (1LL << 40)) refuse("矩阵过大");
}

// Borrows the buffers of a, starting at token 0; the strides lead to the other tokens. The result
// must not outlive a.
kernels::ActivationBlock activationBlock(const QuantizedActivations& a) {
    return {a.values(0), a.steps(0), a.groupSums(0), a.valueStride(), a.groupStride(), a.tokens()};
}

} // namespace

bool isKernelPathSupported(KernelPath path) {
    const auto& cpu = CpuFeatures::current();
    switch (path) {
    case KernelPath::scalar:
        return true;
    case KernelPath::avx2:
        return cpu.hasAvx2Kernels();
    case KernelPath::avx512vnni:
        return cpu.hasAvx512Kernels();
    }
    return false;
}

KernelPath bestKernelPath() {
    static const KernelPath best = [] {
        // Widest first: the AVX-512 test also requires the AVX2 set, so the reverse order would
        // never get as far as AVX-512.
        if (isKernelPathSupported(KernelPath::avx512vnni)) return KernelPath::avx512vnni;
        if (isKernelPathSupported(KernelPath::avx2)) return KernelPath::avx2;
        return KernelPath::scalar;
    }();
    return best;
}

KernelPath activeKernelPath() {
    // Relaxed order is enough because the integer carries the whole message; no other data is
    // published with it.
    const int forced = gForcedPath.load(std::memory_order_relaxed);
    return forced < 0 ? bestKernelPath() : static_cast<KernelPath>(forced);
}

void setKernelPathForTesting(std::optional<KernelPath> path) {
    if (!path) {
        gForcedPath.store(-1, std::memory_order_relaxed);
        return;
    }
    // Checked before the store, so a forced path is one this processor can run, and a refused call
    // leaves the previous setting in place.
    if (!isKernelPathSupported(*path)) {
        throw std::invalid_argument(std::string("此处理器不支持计算路径 ") + kernelPathName(*path));
    }
    gForcedPath.store(static_cast<int>(*path), std::memory_order_relaxed);
}

const char* kernelPathName(KernelPath path) {
    switch (path) {
    case KernelPath::scalar:
        return "scalar";
    case KernelPath::avx2:
        return "avx2";
    case KernelPath::avx512vnni:
        return "avx512vnni";
    }
    return "?";
}

// mappedBytes records which branch of allocate the memory came from: mapped pages need munmap with
// their exact length, the rest came from aligned_alloc and goes back to the heap.
void QuantizedMatrix::BufferDeleter::operator()(std::byte* p) const {
    if (mappedBytes > 0) {
        munmap(p, mappedBytes);
    } else {
        std::free(p);
    }
}

QuantizedMatrix::Buffer QuantizedMatrix::allocate(std::size_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128; a
    // request for zero still gets 64.
    bytes = std::max<std::size_t>(64, (bytes + 63) / 64 * 64);
    if (bytes < kHugePage) {
        void* p = std::aligned_alloc(64, bytes);
        if (!p) throw std::bad_alloc();
        // Heap memory arrives with arbitrary contents, while the padding rows must read as zero.
        std::memset(p, 0, bytes);
        return Buffer(static_cast<std::byte*>(p));
    }
    // A decode step streams every weight once: with 4 KiB pages the hardware prefetchers stop
    // at each page boundary and every page costs a TLB miss. A large buffer gets fresh pages
    // starting on a huge-page boundary and asks for transparent huge pages before its first
    // touch, so the faults map them directly; the partial huge page at its end stays small.
    const std::size_t mapped = bytes + kHugePage;
    // mmap promises only page alignment; the extra 2 MiB guarantee that a huge-page boundary lies
    // inside with bytes still free behind it.
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<std::byte*>(raw);
    auto* aligned = reinterpret_cast<std::byte*>(
        (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) / kHugePage * kHugePage);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t length = (bytes + page - 1) / page * page;
    // The surplus on both sides goes back, leaving exactly the range the deleter unmaps. For 5 MiB
    // mapped 1 MiB past a boundary, 7 MiB are reserved, 1 MiB is cut at the front and 1 MiB at the
    // end, and huge pages are requested for the first 4 MiB.
    if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
    std::byte* end = aligned + length;
    std::byte* mappedEnd = start + mapped;
    if (mappedEnd > end) munmap(end, static_cast<std::size_t>(mappedEnd - end));
    (void)madvise(aligned, length / kHugePage * kHugePage, MADV_HUGEPAGE);
    // Anonymous pages read as zero already.
    return Buffer(aligned, BufferDeleter{length});
}

// Sets the shape and allocates zeroed records but copies no weights; the caller must pack the
// rows. rows is separate from view.rows because interleaved stores twice as many.
QuantizedMatrix QuantizedMatrix::withShape(const QuantizedMatrixView& view, int rows) {
    QuantizedMatrix m;
    m.rows_ = rows;
    m.cols_ = view.cols;
    m.groups_ = view.cols / kGroup;
    m.blocks_ = (rows + kBlock - 1) / kBlock;
    m.scaleType_ = view.scaleType;
    // 576 bytes with 16-bit scales, 640 with f32. Both are multiples of 64, so in a buffer aligned
    // to 64 every record, and every 64-byte nibble chunk in it, starts on such a boundary.
    m.recordBytes_ = kNibbleBytes + 2 * kBlock * scaleBytes(view.scaleType);
    // Padding rows of the last block stay zero: they compute zeros that are never stored.
    m.records_ = allocate(static_cast<std::size_t>(m.blocks_) *
                          static_cast<std::size_t>(m.groups_) * m.recordBytes_);
    return m;
}

// Copies source row from into packed row to; the two differ only for interleaved matrices. A
// packed row touches its own scale, bias and nibble bytes alone, so different rows can be packed
// at the same time.
void QuantizedMatrix::packRow(const QuantizedMatrixView& view, int from, int to) {
    const std::size_t size = scaleBytes(view.scaleType);
    const std::size_t sourceRowBytes = static_cast<std::size_t>(view.cols) / 2;
    const int sourceGroups = view.cols / view.groupSize;
    const std::byte* packed = view.packedWeights + static_cast<std::size_t>(from) * sourceRowBytes;
    const int block = to / kBlock;
    const int j = to % kBlock;
    for (int g = 0; g < groups_; ++g) {
        std::uint8_t* rec = record(block, g);
        // A group of 128 is two groups of 64 with the same scale and bias: exact, and the kernels
        // need the activation groups aligned with the weight groups.
        const std::size_t source = static_cast<std::size_t>(from) * sourceGroups +
                                   static_cast<std::size_t>(g) * kGroup / view.groupSize;
        // A record opens with 16 scales, then 16 biases, then the nibbles; slot j belongs to this
        // row.
        std::memcpy(rec + j * size, view.scales + source * size, size);
        std::memcpy(rec + (kBlock + j) * size, view.biases + source * size, size);
        std::uint8_t* nibbles = rec + 2 * kBlock * size;
        // Little-endian word k of the group holds columns 8k..8k+7, column 8k+i in bits 4i..4i+3;
        // record byte 4j+i of chunk k takes column 8k+i low and 8k+4+i high.
        const std::byte* words = packed + static_cast<std::size_t>(g) * (kGroup / 2);
        for (int k = 0; k < 8; ++k) {
            std::uint32_t w;
            std::memcpy(&w, words + 4 * k, sizeof w);
            // Spreads four nibbles to the low halves of four bytes. For w = 0x87654321 the lower
            // half gives 0x04030201 and the upper 0x08070605; shifted by four and merged they make
            // 0x84736251, whose first byte holds column 0 (1) low and column 4 (5) high.
            const std::uint32_t spread =
                (w & 0xFu) | ((w & 0xF0u) << 4) | ((w & 0xF00u) << 8) | ((w & 0xF000u) << 12);
            const std::uint32_t upper = w >> 16;
            const std::uint32_t spreadUpper = (upper & 0xFu) | ((upper & 0xF0u) << 4) |
                                              ((upper & 0xF00u) << 8) | ((upper & 0xF000u) << 12);
            const std::uint32_t out = spread | (spreadUpper << 4);
            std::memcpy(nibbles + 64 * k + 4 * j, &out, sizeof out);
        }
    }
}

// Records belong to exactly one block, so threads packing different blocks write disjoint memory
// and need no lock. A null pool packs on the calling thread.
template <class Pack> void QuantizedMatrix::eachBlock(ThreadPool* pool, const Pack& pack) {
    auto blocks = [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b)
            pack(static_cast<int>(b));
    };
    if (pool)
        pool->parallelFor(static_cast<std::size_t>(blocks_), blocks);
    else
        blocks(0, static_cast<std::size_t>(blocks_));
}

// Weights, scales and biases are copied, so the memory behind the view is needed only during the
// call.
QuantizedMatrix QuantizedMatrix::fromMLX(const QuantizedMatrixView& view, ThreadPool* pool) {
    validate(view);
    QuantizedMatrix m = withShape(view, view.rows);
    m.eachBlock(pool, [&](int b) {
        // The minimum stops at the last real row: with 20 rows, block 1 packs rows 16 to 19 and
        // leaves 12 rows zero.
        for (int r = b * kBlock; r < std::min(view.rows, (b + 1) * kBlock); ++r)
            m.packRow(view, r, r);
    });
    return m;
}

QuantizedMatrix QuantizedMatrix::interleaved(const QuantizedMatrixView& a,
                                             const QuantizedMatrixView& b, ThreadPool* pool) {
    validate(a);
    validate(b);
    // Whole blocks alternate between the sources, so a partly filled last block would put padding
    // rows in the middle of the result. One scale type is needed because all records share one
    // size.
    if (a.rows != b.rows || a.cols != b.cols || a.scaleType != b.scaleType ||
        a.rows % kBlock != 0) {
        refuse("交错存放的两个矩阵形状或格式不一致");
    }
    QuantizedMatrix m = withShape(a, 2 * a.rows);
    // Block 2i holds rows 16i.. of a, block 2i+1 the same rows of b.
    m.eachBlock(pool, [&](int block) {
        const QuantizedMatrixView& from = block % 2 == 0 ? a : b;
        // Block 3 with j = 2 takes row 18 of b and becomes packed row 50.
        for (int j = 0; j < kBlock; ++j)
            m.packRow(from, block / 2 * kBlock + j, block * kBlock + j);
    });
    return m;
}

// The record pointer is borrowed, so the result must not outlive this matrix.
QuantizedMatrix::Packed QuantizedMatrix::packed() const {
    return {reinterpret_cast<const std::uint8_t*>(records_.get()),
            scaleType_,
            rows_,
            blocks_,
            groups_,
            recordBytes_};
}

std::size_t QuantizedMatrix::storageBytes() const {
    return static_cast<std::size_t>(blocks_) * groups_ * recordBytes_;
}

void QuantizedMatrix::matVec(const float* x, float* y, ThreadPool& pool) const {
    matMul(x, 1, y, pool);
}

// Writes n results of rows_ floats each, back to back in y.
void QuantizedMatrix::matMul(const float* x, int n, float* y, ThreadPool& pool) const {
    const QuantizedProduct one{this, y};
    matMulSeveral(std::span(&one, 1), x, n, pool);
}

void QuantizedMatrix::matMul(const QuantizedActivations& x, float* y, ThreadPool& pool) const {
    const QuantizedProduct one{this, y};
    matMulSeveral(std::span(&one, 1), x, pool);
}

void QuantizedMatrix::matMulSeveral(std::span<const QuantizedProduct> products, const float* x,
                                    int n, ThreadPool& pool) {
    // Must come before front(), which is undefined on an empty span.
    if (n <= 0 || products.empty()) return;
    const int cols = products.front().matrix->cols_;
    for (const QuantizedProduct& p : products) {
        if (p.matrix->cols_ != cols) {
            throw std::invalid_argument("一同计算的量化矩阵列数不一致（" + std::to_string(cols) +
                                        " 与 " + std::to_string(p.matrix->cols_) + "）");
        }
    }
    // Per calling thread, so concurrent products on different pools do not share it, and
    // steady-state decoding reuses its memory.
    thread_local QuantizedActivations activations;
    // All products share this one quantization of x, which is why their column counts must agree.
    activations.quantize(x, n, cols, &pool);
    matMulSeveral(products, activations, pool);
}

void QuantizedMatrix::matMulSeveral(std::span<const QuantizedProduct> products,
                                    const QuantizedActivations& x, ThreadPool& pool) {
    if (x.tokens() <= 0 || products.empty()) return;
    std::size_t blocks = 0;
    for (const QuantizedProduct& p : products) {
        if (p.matrix->cols_ != x.cols()) {
            throw std::invalid_argument("一同计算的量化矩阵列数不一致（" +
                                        std::to_string(x.cols()) + " 与 " +
                                        std::to_string(p.matrix->cols_) + "）");
        }
        // Blocks of all matrices are counted together, so one parallel round serves every product
        // instead of one round each.
        blocks += static_cast<std::size_t>(p.matrix->blocks_);
    }
    // Chosen once before the round, so all slices use the same kernel even if the forced path
    // changes meanwhile. The slices refer to locals of this call, so parallelFor must not return
    // before they finish.
    const kernels::MatrixKernel kernel = kernelFor(activeKernelPath());
    const kernels::ActivationBlock a = activationBlock(x);
    // Block b of the round is block b − (blocks of the matrices before it) of its own matrix;
    // a slice may span the end of one matrix and the start of the next.
    auto rowBlocks = [&](std::size_t begin, std::size_t end) {
        std::size_t first = 0;
        for (const QuantizedProduct& p : products) {
            const auto own = static_cast<std::size_t>(p.matrix->blocks_);
            // With matrices of 3 and 5 blocks, slice [2, 6) runs block 2 of the first and blocks 0
            // to 2 of the second.
            const std::size_t from = std::max(begin, first);
            const std::size_t to = std::min(end, first + own);
            if (from < to) {
                kernel(p.matrix->packed(), static_cast<int>(from - first),
                       static_cast<int>(to - first), a, p.y,
                       static_cast<std::size_t>(p.matrix->rows_));
            }
            first += own;
            if (first >= end) break;
        }
    };
    // Four slices per thread, each thread's own run first: a thread preempted in the middle of
    // its rows (a busy desktop) holds the round up by a quarter of its share at most, as the
    // others take its untouched slices. One captured reference fits std::function's inline
    // buffer: no allocation per product.
    pool.parallelFor(
        blocks, [&rowBlocks](std::size_t begin, std::size_t end) { rowBlocks(begin, end); },
        kSlicesPerThread);
}

// Runs on the calling thread. y stands for row 0 of the whole matrix, not for the first row of
// blockBegin, so separate block ranges can share one y. x must have been quantized with this
// matrix's column count.
void QuantizedMatrix::computeBlocks(int blockBegin, int blockEnd, const QuantizedActivations& x,
                                    float* y, std::size_t ldy) const {
    kernelFor(activeKernelPath())(packed(), blockBegin, blockEnd, activationBlock(x), y, ldy);
}

// out receives cols_ floats, and row must lie in [0, rows_). With scale 0.5 and bias -4, a stored
// 10 comes back as 1.
void QuantizedMatrix::dequantizeRow(int row, float* out) const {
    const int block = row / kBlock;
    const int j = row % kBlock;
    const std::size_t size = scaleBytes(scaleType_);
    for (int g = 0; g < groups_; ++g) {
        const std::uint8_t* rec = record(block, g);
        const float s = readScale(rec, static_cast<std::size_t>(j), scaleType_);
        const float o = readScale(rec + kBlock * size, static_cast<std::size_t>(j), scaleType_);
        const std::uint8_t* nibbles = rec + 2 * kBlock * size;
        for (int c = 0; c < kGroup; ++c) {
            const NibbleSpot spot = spotOf(j, c);
            const int q = spot.high ? nibbles[spot.byte] >> 4 : nibbles[spot.byte] & 0x0F;
            out[g * kGroup + c] = s * static_cast<float>(q) + o;
        }
    }
}

float QuantizedMatrix::dequantized(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) {
        throw std::out_of_range("量化矩阵下标越界");
    }
    const int j = row % kBlock;
    const std::size_t size = scaleBytes(scaleType_);
    // Row 20, column 70 is slot 4 of block 1, group 1, column 6 of that group: nibble byte 18,
    // high half.
    const std::uint8_t* rec = record(row / kBlock, col / kGroup);
    const NibbleSpot spot = spotOf(j, col % kGroup);
    const std::uint8_t* nibbles = rec + 2 * kBlock * size;
    const int q = spot.high ? nibbles[spot.byte] >> 4 : nibbles[spot.byte] & 0x0F;
    return readScale(rec, static_cast<std::size_t>(j), scaleType_) * static_cast<float>(q) +
           readScale(rec + kBlock * size, static_cast<std::size_t>(j), scaleType_);
}

namespace kernels {

// The reference every vector path is tested against: the same sums in the same order, one row
// at a time, straight from the record layout.
void matrixKernelScalar(const QuantizedMatrix::Packed& w, int blockBegin, int blockEnd,
                        const ActivationBlock& x, float* y, std::size_t ldy) {
    const std::size_t size = scaleBytes(w.scaleType);
    for (int b = blockBegin; b < blockEnd; ++b) {
        // The last block may be partly padding; its extra rows are skipped so that nothing is
        // written past w.rows.
        const int rowsHere = std::min(kBlock, w.rows - b * kBlock);
        for (int t = 0; t < x.tokens; ++t) {
            const std::int8_t* q = x.values + t * x.valueStride;
            const float* steps = x.steps + t * x.groupStride;
            const float* sums = x.sums + t * x.groupStride;
            for (int j = 0; j < rowsHere; ++j) {
                float acc = 0.0f;
                for (int g = 0; g < w.groups; ++g) {
                    const std::uint8_t* rec =
                        w.records + (static_cast<std::size_t>(b) * w.groups + g) * w.recordBytes;
                    const std::uint8_t* nibbles = rec + 2 * kBlock * size;
                    // At most 15 · 128 · 64 = 122880 in magnitude, so the sum cannot overflow and
                    // converts to float exactly.
                    std::int32_t isum = 0;
                    for (int c = 0; c < kGroup; ++c) {
                        const NibbleSpot spot = spotOf(j, c);
                        const int v = spot.high ? nibbles[spot.byte] >> 4 : nibbles[spot.byte] & 15;
                        isum += v * q[g * kGroup + c];
                    }
                    const float scale = readScale(rec, static_cast<std::size_t>(j), w.scaleType);
                    const float bias =
                        readScale(rec + kBlock * size, static_cast<std::size_t>(j), w.scaleType);
                    // Scale and step are multiplied first, and the bias term is added separately.
                    // Regrouping these float operations would change the rounding and break
                    // bit-for-bit agreement between paths.
                    acc += static_cast<float>(isum) * (scale * steps[g]);
                    acc += bias * sums[g];
                }
                y[static_cast<std::size_t>(t) * ldy + static_cast<std::size_t>(b) * kBlock + j] =
                    acc;
            }
        }
    }
}

} // namespace kernels

} // namespace quillora::platform::llm
