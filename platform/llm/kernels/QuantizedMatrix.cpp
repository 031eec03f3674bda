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

// -1: no forced path.
std::atomic<int> gForcedPath{-1};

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

float readScale(const std::byte* base, std::size_t index, HalfType type) {
    switch (type) {
    case HalfType::bf16:
        return bf16ToFloat(loadU16(base + index * 2));
    case HalfType::f16:
        return f16ToFloat(loadU16(base + index * 2));
    case HalfType::f32: {
        float v;
        std::memcpy(&v, base + index * 4, sizeof v);
        return v;
    }
    }
    return 0.0f;
}

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument("无法载入量化矩阵：" + why);
}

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
    if (v.cols % v.groupSize != 0) {
        refuse("列数 " + std::to_string(v.cols) + " 不是分组大小 " + std::to_string(v.groupSize) +
               " 的整数倍");
    }
    // The kernels index rows with int and bytes with size_t; keep both far from overflow.
    if (static_cast<long long>(v.rows) * v.cols > (1LL << 40)) refuse("矩阵过大");
}

std::size_t blockCount(int rows) {
    return (static_cast<std::size_t>(rows) + kernels::kRowBlock - 1) / kernels::kRowBlock;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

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
        if (isKernelPathSupported(KernelPath::avx512vnni)) return KernelPath::avx512vnni;
        if (isKernelPathSupported(KernelPath::avx2)) return KernelPath::avx2;
        return KernelPath::scalar;
    }();
    return best;
}

KernelPath activeKernelPath() {
    const int forced = gForcedPath.load(std::memory_order_relaxed);
    return forced < 0 ? bestKernelPath() : static_cast<KernelPath>(forced);
}

void setKernelPathForTesting(std::optional<KernelPath> path) {
    if (!path) {
        gForcedPath.store(-1, std::memory_order_relaxed);
        return;
    }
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

void QuantizedMatrix::BufferDeleter::operator()(std::byte* p) const {
    if (mappedBytes > 0) {
        munmap(p, mappedBytes);
    } else {
        std::free(p);
    }
}

QuantizedMatrix::Buffer QuantizedMatrix::allocate(std::size_t bytes) {
    bytes = std::max<std::size_t>(64, (bytes + 63) / 64 * 64);
    if (bytes < kHugePage) {
        void* p = std::aligned_alloc(64, bytes);
        if (!p) throw std::bad_alloc();
        std::memset(p, 0, bytes);
        return Buffer(static_cast<std::byte*>(p));
    }
    // A decode step streams every weight once: with 4 KiB pages the hardware prefetchers stop
    // at each page boundary and every page costs a TLB miss. A large buffer gets fresh pages
    // starting on a huge-page boundary and asks for transparent huge pages before its first
    // touch, so the faults map them directly; the partial huge page at its end stays small.
    const std::size_t mapped = bytes + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<std::byte*>(raw);
    auto* aligned = reinterpret_cast<std::byte*>(
        (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) / kHugePage * kHugePage);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t length = (bytes + page - 1) / page * page;
    if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
    std::byte* end = aligned + length;
    std::byte* mappedEnd = start + mapped;
    if (mappedEnd > end) munmap(end, static_cast<std::size_t>(mappedEnd - end));
    (void)madvise(aligned, length / kHugePage * kHugePage, MADV_HUGEPAGE);
    // Anonymous pages read as zero already.
    return Buffer(aligned, BufferDeleter{length});
}

QuantizedMatrix QuantizedMatrix::fromMLX(const QuantizedMatrixView& view) {
    validate(view);
    QuantizedMatrix m;
    m.rows_ = view.rows;
    m.cols_ = view.cols;
    m.groups_ = view.cols / kGroup;
    m.paddedGroups_ = m.groups_ + (m.groups_ & 1);
    const std::size_t rows = static_cast<std::size_t>(view.rows);
    const std::size_t rowBytes = static_cast<std::size_t>(m.paddedGroups_) * 32;
    const std::size_t sourceRowBytes = static_cast<std::size_t>(view.cols) / 2;
    const std::size_t sourceGroups = static_cast<std::size_t>(view.cols / view.groupSize);
    // A group of 128 is two groups of 64 with the same scale and bias: exact, and the kernels
    // need the activation groups aligned with the weight groups.
    const int split = view.groupSize / kGroup;

    m.nibbles_ = allocate(rows * rowBytes);
    auto* nibbles = reinterpret_cast<std::uint8_t*>(m.nibbles_.get());
    m.scaleType_ = view.scaleType;
    const std::size_t scaleSize = view.scaleType == HalfType::f32 ? 4 : 2;
    const std::size_t scaleCount = rows * m.paddedGroups_;
    m.scales_ = allocate(scaleCount * scaleSize);
    m.biases_ = allocate(scaleCount * scaleSize);

    for (std::size_t r = 0; r < rows; ++r) {
        // Little-endian U32 words keep the byte order of the nibbles, so a byte copy is exact.
        std::memcpy(nibbles + r * rowBytes, view.packedWeights + r * sourceRowBytes,
                    sourceRowBytes);
        for (std::size_t g = 0; g < sourceGroups; ++g) {
            const std::size_t from = (r * sourceGroups + g) * scaleSize;
            for (int part = 0; part < split; ++part) {
                const std::size_t to = (r * m.paddedGroups_ + g * split + part) * scaleSize;
                std::memcpy(m.scales_.get() + to, view.scales + from, scaleSize);
                std::memcpy(m.biases_.get() + to, view.biases + from, scaleSize);
            }
        }
    }
    return m;
}

QuantizedMatrix::Packed QuantizedMatrix::packed() const {
    return {reinterpret_cast<const std::uint8_t*>(nibbles_.get()),
            scales_.get(),
            biases_.get(),
            scaleType_,
            rows_,
            paddedGroups_,
            static_cast<std::size_t>(paddedGroups_) * 32};
}

std::size_t QuantizedMatrix::storageBytes() const {
    const auto rows = static_cast<std::size_t>(rows_);
    const std::size_t scaleSize = scaleType_ == HalfType::f32 ? 4 : 2;
    return rows * paddedGroups_ * (32 + 2 * scaleSize);
}

void QuantizedMatrix::matVec(const float* x, float* y, ThreadPool& pool) const {
    matMul(x, 1, y, pool);
}

void QuantizedMatrix::matMul(const float* x, int n, float* y, ThreadPool& pool) const {
    const QuantizedProduct one{this, y};
    matMulSeveral(std::span(&one, 1), x, n, pool);
}

void QuantizedMatrix::matMulSeveral(std::span<const QuantizedProduct> products, const float* x,
                                    int n, ThreadPool& pool) {
    if (n <= 0 || products.empty()) return;
    const int cols = products.front().matrix->cols_;
    std::size_t blocks = 0;
    for (const QuantizedProduct& p : products) {
        if (p.matrix->cols_ != cols) {
            throw std::invalid_argument("一同计算的量化矩阵列数不一致（" + std::to_string(cols) +
                                        " 与 " + std::to_string(p.matrix->cols_) + "）");
        }
        blocks += blockCount(p.matrix->rows_);
    }
    // Per calling thread, so concurrent products on different pools do not share it, and
    // steady-state decoding reuses its memory.
    thread_local QuantizedActivations activations;
    activations.quantize(x, n, cols);
    const kernels::MatrixKernel kernel = kernelFor(activeKernelPath());
    const kernels::ActivationBlock a{activations.values(0),
                                     activations.stepLanes(0),
                                     activations.groupSums(0),
                                     activations.valueStride(),
                                     activations.stepStride(),
                                     activations.sumStride(),
                                     n};
    // Block b of the round is block b − (blocks of the matrices before it) of its own matrix;
    // a range may span the end of one matrix and the start of the next.
    auto rowBlocks = [&](std::size_t begin, std::size_t end) {
        std::size_t first = 0;
        for (const QuantizedProduct& p : products) {
            const std::size_t own = blockCount(p.matrix->rows_);
            const std::size_t from = std::max(begin, first);
            const std::size_t to = std::min(end, first + own);
            if (from < to) {
                const int rows = p.matrix->rows_;
                const int rowBegin = static_cast<int>(from - first) * kernels::kRowBlock;
                const int rowEnd =
                    std::min(rows, static_cast<int>(to - first) * kernels::kRowBlock);
                kernel(p.matrix->packed(), rowBegin, rowEnd, a, p.y,
                       static_cast<std::size_t>(rows));
            }
            first += own;
            if (first >= end) break;
        }
    };
    // One captured reference fits std::function's inline buffer: no allocation per product.
    pool.parallelFor(blocks,
                     [&rowBlocks](std::size_t begin, std::size_t end) { rowBlocks(begin, end); });
}

void QuantizedMatrix::dequantizeRow(int row, float* out) const {
    const Packed w = packed();
    const std::uint8_t* bytes = w.nibbles + static_cast<std::size_t>(row) * w.rowBytes;
    const std::size_t first = static_cast<std::size_t>(row) * w.paddedGroups;
    for (int c = 0; c < cols_; c += 2) {
        const std::uint8_t b = bytes[c / 2];
        const std::size_t g = first + c / kGroup;
        const float s = readScale(scales_.get(), g, scaleType_);
        const float o = readScale(biases_.get(), g, scaleType_);
        out[c] = s * static_cast<float>(b & 0x0F) + o;
        out[c + 1] = s * static_cast<float>(b >> 4) + o;
    }
}

float QuantizedMatrix::dequantized(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) {
        throw std::out_of_range("量化矩阵下标越界");
    }
    const Packed w = packed();
    const std::uint8_t b = w.nibbles[static_cast<std::size_t>(row) * w.rowBytes + col / 2];
    const int q = (col & 1) ? (b >> 4) : (b & 0x0F);
    const std::size_t g = static_cast<std::size_t>(row) * w.paddedGroups + col / kGroup;
    return readScale(scales_.get(), g, scaleType_) * static_cast<float>(q) +
           readScale(biases_.get(), g, scaleType_);
}

namespace kernels {

namespace {
float rowDotScalar(const QuantizedMatrix::Packed& w, int r, const ActivationBlock& x, int t) {
    const std::uint8_t* nib = w.nibbles + static_cast<std::size_t>(r) * w.rowBytes;
    const auto* scales = static_cast<const std::byte*>(w.scales);
    const auto* biases = static_cast<const std::byte*>(w.biases);
    const std::size_t first = static_cast<std::size_t>(r) * w.paddedGroups;
    const std::int8_t* q = x.values + t * x.valueStride;
    const float* steps = x.stepLanes + t * x.stepStride;
    const float* sums = x.sums + t * x.sumStride;
    float acc = 0.0f;
    float biasAcc = 0.0f;
    for (int g = 0; g < w.paddedGroups; ++g) {
        const std::uint8_t* gw = nib + g * 32;
        const std::int8_t* even = q + (g / 2) * 128 + (g % 2) * 32;
        const std::int8_t* odd = even + 64;
        std::int32_t isum = 0;
        for (int i = 0; i < 32; ++i) {
            isum += (gw[i] & 0x0F) * even[i] + (gw[i] >> 4) * odd[i];
        }
        acc += readScale(scales, first + g, w.scaleType) * steps[g * 8] * static_cast<float>(isum);
        biasAcc += readScale(biases, first + g, w.scaleType) * sums[g];
    }
    return acc + biasAcc;
}
} // namespace

void matrixKernelScalar(const QuantizedMatrix::Packed& w, int rowBegin, int rowEnd,
                        const ActivationBlock& x, float* y, std::size_t ldy) {
    for (int r0 = rowBegin; r0 < rowEnd; r0 += kRowBlock) {
        const int r1 = std::min(rowEnd, r0 + kRowBlock);
        for (int t = 0; t < x.tokens; ++t) {
            for (int r = r0; r < r1; ++r) {
                y[static_cast<std::size_t>(t) * ldy + r] = rowDotScalar(w, r, x, t);
            }
        }
    }
}

} // namespace kernels

} // namespace quillora::platform::llm
