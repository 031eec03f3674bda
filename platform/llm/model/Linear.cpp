/*
 * Loads weight matrices from a model folder and multiplies by them, either in a quantised kernel
 * layout or as plain floats. quantizedView decides which: it checks a tensor trio against the
 * config and returns a borrowed view, or nothing when there are no scales. load then builds the
 * matrix, and the products choose their path by whether quantized_ is set. Plain-float products
 * are split by rows over the thread pool and rest on dot. Load failures surface as ModelLoadError
 * with the tensor's name.
 */
#include "platform/llm/model/Linear.hpp"

#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/kernels/CpuFeatures.hpp"
#include "platform/llm/kernels/Half.hpp"
#include "platform/llm/kernels/VectorOps.hpp"

#include <array>
#include <stdexcept>

#include <cstring>

namespace quillora::platform::llm {

namespace {

std::string shapeText(const TensorInfo& t) {
    std::string s = "[";
    for (std::size_t i = 0; i < t.shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(t.shape[i]);
    return s + "]";
}

[[noreturn]] void badShape(const TensorInfo& t, const std::string& expected) {
    throw ModelLoadError("张量 " + t.name + " 的形状 " + shapeText(t) + " 与模型配置不符（应为 " +
                         expected + "）");
}

// The rank is tested first, so the shape is not indexed past its end for a tensor with fewer
// dimensions.
bool is2D(const TensorInfo& t, std::int64_t rows, std::int64_t cols) {
    return t.shape.size() == 2 && t.shape[0] == rows && t.shape[1] == cols;
}

// Maps the stored type of the scales to the kernels' own enum; any type but these three ends the
// load.
HalfType halfType(const TensorInfo& t) {
    switch (t.dtype) {
    case TensorDType::bf16:
        return HalfType::bf16;
    case TensorDType::f16:
        return HalfType::f16;
    case TensorDType::f32:
        return HalfType::f32;
    default:
        throw ModelLoadError("张量 " + t.name + " 的数据类型 " + dtypeName(t.dtype) +
                             " 不能作为量化比例");
    }
}

} // namespace

namespace {
bool useAvx2() {
    // The static is initialised on the first call and then kept, so the inner loops calling dot
    // and addScaled do not repeat the CPU query.
    static const bool has = CpuFeatures::current().hasAvx2Kernels();
    return has;
}
} // namespace

// Attention spends most of its time in these two.
float dot(const float* a, const float* b, int n) {
    return useAvx2() ? kernels::dotAvx2(a, b, n) : dotPortable(a, b, n);
}

void addScaled(float* out, const float* v, float w, int n) {
    if (useAvx2()) {
        kernels::addScaledAvx2(out, v, w, n);
        return;
    }
    addScaledPortable(out, v, w, n);
}

float dotPortable(const float* a, const float* b, int n) {
    // Eight partial sums let the compiler vectorise without reassociating one long chain.
    float acc[8] = {};
    // With n = 19 the blocks cover indices 0 to 15 and the tail loop adds 16 to 18. When n is
    // below 8, the tail does all the work.
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            acc[j] += a[i + j] * b[i + j];
    float sum = 0;
    for (; i < n; ++i)
        sum += a[i] * b[i];
    for (float v : acc)
        sum += v;
    return sum;
}

void addScaledPortable(float* out, const float* v, float w, int n) {
    for (int i = 0; i < n; ++i)
        out[i] += w * v[i];
}

std::vector<float> loadFloatTensor(const TensorInfo& tensor, std::int64_t count) {
    // Checked before any copy, because the loops below read as many elements as count says. Only
    // the total is compared here; callers that care about rows and columns check the shape
    // themselves.
    if (tensor.elementCount() != count)
        throw ModelLoadError("张量 " + tensor.name + " 的元素个数 " +
                             std::to_string(tensor.elementCount()) + " 与模型配置不符（应为 " +
                             std::to_string(count) + "）");
    std::vector<float> out(static_cast<std::size_t>(count));
    const std::byte* p = tensor.data;
    switch (tensor.dtype) {
    case TensorDType::f32:
        std::memcpy(out.data(), p, out.size() * sizeof(float));
        break;
    case TensorDType::bf16:
    case TensorDType::f16:
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint16_t bits;
            // memcpy reads the two bytes without requiring the file data to be aligned for a
            // uint16_t.
            std::memcpy(&bits, p + 2 * i, 2);
            out[i] = tensor.dtype == TensorDType::bf16 ? bf16ToFloat(bits) : f16ToFloat(bits);
        }
        break;
    default:
        throw ModelLoadError("张量 " + tensor.name + " 的数据类型 " + dtypeName(tensor.dtype) +
                             " 不是浮点类型");
    }
    return out;
}

namespace {

// The checked view of "<prefix>.weight/scales/biases", or nullopt when the folder has no scales
// for it (a plain float matrix). Throws ModelLoadError for shapes or types that do not fit.
std::optional<QuantizedMatrixView> quantizedView(const ModelWeights& weights,
                                                 const std::string& prefix,
                                                 const ModelConfig& config, int rows, int cols) {
    const TensorInfo& weight = weights.require(prefix + ".weight");
    const TensorInfo* scales = weights.find(prefix + ".scales");
    // Missing scales are a normal case, not an error. Once scales exist, biases become mandatory
    // and require is used for them.
    if (!scales) return std::nullopt;
    const TensorInfo& biases = weights.require(prefix + ".biases");
    // Keeps the struct's default group size and bits when the config has no quantization section.
    QuantizationParams params;
    if (config.quantization) {
        auto p = config.quantization->forModule(prefix);
        // A module the config calls unquantised but that carries scales: trust the file, with
        // the global parameters.
        params = p ? *p : config.quantization->global;
    }
    if (weight.dtype != TensorDType::u32)
        throw ModelLoadError("量化张量 " + weight.name + " 的数据类型应为 U32，实为 " +
                             dtypeName(weight.dtype));
    // Each row must split into whole groups and whole 32-bit words. 100 columns in groups of 64
    // leave 36 over and are refused.
    if (cols % params.groupSize != 0 || (static_cast<std::int64_t>(cols) * params.bits) % 32 != 0)
        throw ModelLoadError("张量 " + weight.name + " 的列数 " + std::to_string(cols) +
                             " 不是量化分组的整数倍");
    // The 64-bit cast keeps the product from overflowing an int. For example, 4096 columns at 4
    // bits pack into 512 words, and groups of 64 give 64 scales and 64 biases per row.
    const std::int64_t packedCols = static_cast<std::int64_t>(cols) * params.bits / 32;
    const std::int64_t groups = cols / params.groupSize;
    if (!is2D(weight, rows, packedCols))
        badShape(weight, "[" + std::to_string(rows) + ", " + std::to_string(packedCols) + "]");
    if (!is2D(*scales, rows, groups))
        badShape(*scales, "[" + std::to_string(rows) + ", " + std::to_string(groups) + "]");
    if (!is2D(biases, rows, groups))
        badShape(biases, "[" + std::to_string(rows) + ", " + std::to_string(groups) + "]");
    // The view has a single type field for both tensors, so they have to agree.
    if (scales->dtype != biases.dtype)
        throw ModelLoadError("张量 " + scales->name + " 与 " + biases.name + " 的数据类型不一致");

    // Holds pointers into the tensors' own bytes, not copies, so the weights must stay loaded
    // until a matrix has been built from it.
    QuantizedMatrixView view{weight.data, scales->data, biases.data, halfType(*scales), rows, cols};
    view.groupSize = params.groupSize;
    view.bits = params.bits;
    return view;
}

// Copied into the kernels' layout: the file's pages of these tensors are not needed again, so
// they leave the process's resident memory now instead of when the whole file is unmapped.
void releasePages(const ModelWeights& weights, const std::string& prefix) {
    // Parts the folder does not have are skipped.
    for (const char* part : {".weight", ".scales", ".biases"})
        if (const TensorInfo* t = weights.find(prefix + part)) releaseTensorPages(*t);
}

} // namespace

Linear Linear::load(const ModelWeights& weights, const std::string& prefix,
                    const ModelConfig& config, int rows, int cols, ThreadPool* pool) {
    Linear linear;
    linear.rows_ = rows;
    linear.cols_ = cols;
    const auto view = quantizedView(weights, prefix, config, rows, cols);
    // Plain floats: dense_ receives the converted values and quantized_ stays empty, which is what
    // the product methods test. The shape is checked here, as quantizedView returned before its
    // own checks.
    if (!view) {
        const TensorInfo& weight = weights.require(prefix + ".weight");
        if (!is2D(weight, rows, cols))
            badShape(weight, "[" + std::to_string(rows) + ", " + std::to_string(cols) + "]");
        linear.dense_ = loadFloatTensor(weight, static_cast<std::int64_t>(rows) * cols);
        return linear;
    }
    try {
        linear.quantized_.emplace(QuantizedMatrix::fromMLX(*view, pool));
    } catch (const std::invalid_argument& e) {
        throw ModelLoadError("无法载入量化张量 " + prefix + ".weight：" + e.what());
    }
    // Has to follow the build, which reads the file's bytes through the view.
    releasePages(weights, prefix);
    return linear;
}

std::optional<QuantizedMatrix> Linear::loadInterleaved(const ModelWeights& weights,
                                                       const std::string& first,
                                                       const std::string& second,
                                                       const ModelConfig& config, int rows,
                                                       int cols, ThreadPool* pool) {
    // Both views are checked in full before the formats are compared, so a malformed quantised
    // tensor throws instead of giving nullopt.
    const auto a = quantizedView(weights, first, config, rows, cols);
    const auto b = quantizedView(weights, second, config, rows, cols);
    // No pages have been released at this point, so the caller can still load the two matrices
    // separately.
    if (!a || !b || a->scaleType != b->scaleType || a->groupSize != b->groupSize ||
        a->bits != b->bits || rows % 64 != 0)
        return std::nullopt;
    try {
        auto matrix = QuantizedMatrix::interleaved(*a, *b, pool);
        // Released only once the combined matrix exists, since both views point into these pages.
        releasePages(weights, first);
        releasePages(weights, second);
        return matrix;
    } catch (const std::invalid_argument& e) {
        throw ModelLoadError("无法载入量化张量 " + first + ".weight：" + e.what());
    }
}

void Linear::matVec(const float* x, float* y, ThreadPool& pool) const {
    if (quantized_) {
        quantized_->matVec(x, y, pool);
        return;
    }
    // Each task handles its own range of rows and writes only those y[r], so the tasks need no
    // locking.
    pool.parallelFor(static_cast<std::size_t>(rows_), [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r)
            y[r] = dot(dense_.data() + r * cols_, x, cols_);
    });
}

void Linear::matMul(const float* x, int n, float* y, ThreadPool& pool) const {
    // A single vector takes the matVec path, the usual case for a decode step.
    if (n == 1) {
        matVec(x, y, pool);
        return;
    }
    if (quantized_) {
        quantized_->matMul(x, n, y, pool);
        return;
    }
    // Tasks split the rows, not the tokens, and each one goes through all n inputs. Output is
    // stored token by token: with 4 rows, token 2 and row 1 land at index 2 * 4 + 1 = 9.
    pool.parallelFor(static_cast<std::size_t>(rows_), [&](std::size_t begin, std::size_t end) {
        for (int t = 0; t < n; ++t)
            for (std::size_t r = begin; r < end; ++r)
                y[static_cast<std::size_t>(t) * rows_ + r] =
                    dot(dense_.data() + r * cols_, x + static_cast<std::size_t>(t) * cols_, cols_);
    });
}

void Linear::matMulSeveral(std::span<const LinearProduct> products, const float* x, int n,
                           ThreadPool& pool) {
    // A fixed array keeps decode steps free of allocations; the graphs merge at most three.
    std::array<QuantizedProduct, 8> merged{};
    // More than eight products do not fit the array and go one by one instead. An empty span never
    // enters the loop, so products.front() is not touched.
    bool allQuantized = products.size() <= merged.size();
    for (std::size_t i = 0; allQuantized && i < products.size(); ++i) {
        const Linear& l = *products[i].linear;
        // One plain-float matrix or one differing column count rules out the merged run for the
        // whole set, because all products share one quantised input.
        if (!l.quantized_ || l.cols_ != products.front().linear->cols_) {
            allQuantized = false;
        } else {
            // Borrows the matrix inside the Linear, which must therefore stay alive and in place
            // until the product returns.
            merged[i] = {&*l.quantized_, products[i].y};
        }
    }
    if (allQuantized) {
        QuantizedMatrix::matMulSeveral(std::span(merged.data(), products.size()), x, n, pool);
        return;
    }
    // Gives the same outputs, but each matMul works on x by itself, with its own pool rounds.
    for (const LinearProduct& p : products)
        p.linear->matMul(x, n, p.y, pool);
}

void Linear::matMulSeveral(std::span<const LinearProduct> products, const float* x,
                           const QuantizedActivations& quantized, ThreadPool& pool) {
    std::array<QuantizedProduct, 8> merged{};
    bool allQuantized = products.size() <= merged.size();
    for (std::size_t i = 0; allQuantized && i < products.size(); ++i) {
        const Linear& l = *products[i].linear;
        // Compared with the width of the quantised input itself, since that is what the kernels
        // will read.
        if (!l.quantized_ || l.cols_ != quantized.cols()) {
            allQuantized = false;
        } else {
            merged[i] = {&*l.quantized_, products[i].y};
        }
    }
    if (allQuantized) {
        QuantizedMatrix::matMulSeveral(std::span(merged.data(), products.size()), quantized, pool);
        return;
    }
    // Falls back to the float input, so x must hold the same rows even when a quantised copy is
    // passed. The row count comes from that copy.
    matMulSeveral(products, x, quantized.tokens(), pool);
}

// r must lie in 0 to rows() - 1, as it is used unchecked to find the row. A quantised row is
// expanded to floats, a plain one copied; out needs room for cols() floats.
void Linear::row(int r, float* out) const {
    if (quantized_) {
        quantized_->dequantizeRow(r, out);
        return;
    }
    std::memcpy(out, dense_.data() + static_cast<std::size_t>(r) * cols_, sizeof(float) * cols_);
}

} // namespace quillora::platform::llm
