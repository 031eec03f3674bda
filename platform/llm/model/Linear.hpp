#pragma once

#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/kernels/ActivationQuantizer.hpp"
#include "platform/llm/kernels/QuantizedMatrix.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillora::platform::llm {

// Σ a[i]·b[i] in single precision, for the plain-float products and attention scores; AVX2 where
// the CPU has it, else the portable loop (dotPortable, the reference the vector one is tested
// against).
float dot(const float* a, const float* b, int n);
float dotPortable(const float* a, const float* b, int n);
// out[i] += w · v[i]: the attention's weighted sum of values.
void addScaled(float* out, const float* v, float w, int n);
void addScaledPortable(float* out, const float* v, float w, int n);

// Converts a BF16/F16/F32 tensor of exactly `count` elements to floats; throws ModelLoadError
// naming the tensor otherwise.
std::vector<float> loadFloatTensor(const TensorInfo& tensor, std::int64_t count);

class Linear;

// One output of several projections of the same input: n rows of linear->rows() floats.
struct LinearProduct {
    const Linear* linear;
    float* y;
};

// A weight matrix [rows, cols] used as y = W x: 4-bit (or other affine) quantised when the
// folder has "<prefix>.scales", plain floats otherwise. Also serves as the embedding table.
class Linear {
public:
    // Loads "<prefix>.weight" (and scales/biases), checking the shape against rows x cols.
    // With a pool the copy into the kernels' layout runs in parallel.
    static Linear load(const ModelWeights& weights, const std::string& prefix,
                       const ModelConfig& config, int rows, int cols, ThreadPool* pool = nullptr);
    // Two quantised matrices of the same shape and format (gate and up) as one matrix whose row
    // blocks alternate (QuantizedMatrix::interleaved); nullopt when either is plain floats, their
    // formats differ or the row count is not a multiple of 64, and the caller loads them apart.
    static std::optional<QuantizedMatrix> loadInterleaved(const ModelWeights& weights,
                                                          const std::string& first,
                                                          const std::string& second,
                                                          const ModelConfig& config, int rows,
                                                          int cols, ThreadPool* pool = nullptr);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    bool quantized() const { return quantized_.has_value(); }

    void matVec(const float* x, float* y, ThreadPool& pool) const;
    // x holds n vectors of cols() floats, y receives n vectors of rows() floats.
    void matMul(const float* x, int n, float* y, ThreadPool& pool) const;
    // Several projections of the same input (same cols). When all are quantised they run as one
    // pool round over one quantised copy of x; each result equals its own matMul exactly.
    static void matMulSeveral(std::span<const LinearProduct> products, const float* x, int n,
                              ThreadPool& pool);
    // The same, where `quantized` holds x already quantised (n rows): used when every product
    // is quantised, so the input is not quantised again.
    static void matMulSeveral(std::span<const LinearProduct> products, const float* x,
                              const QuantizedActivations& quantized, ThreadPool& pool);
    const QuantizedMatrix* quantizedMatrix() const { return quantized_ ? &*quantized_ : nullptr; }
    // Bytes one product reads from this matrix.
    std::size_t storageBytes() const {
        return quantized_ ? quantized_->storageBytes() : dense_.size() * sizeof(float);
    }
    // Row r as floats (the embedding of token r).
    void row(int r, float* out) const;

private:
    Linear() = default;

    int rows_ = 0;
    int cols_ = 0;
    std::optional<QuantizedMatrix> quantized_;
    std::vector<float> dense_;
};

} // namespace quillora::platform::llm
