#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillora::platform::llm {

class ThreadPool; // platform/llm/ThreadPool.hpp

// Activations quantised to int8 in groups of 64 columns for the integer dot products of the
// matrix kernels, in plain column order: the kernels broadcast four consecutive columns of a
// token against four columns of sixteen weight rows at once.
//
// x[c] ≈ step[g] · q[c] with |x[c] − step[g]·q[c]| ≤ step[g]/2 and step[g] = max|x in g| / 127.
// The exact float sum of each group is kept beside it, because the weights' bias term needs
// Σ x, and taking it from the rounded values would add error for nothing.
class QuantizedActivations {
public:
    static constexpr int kGroup = 64;

    // Sizes the buffers for tokens rows of cols columns (a multiple of 64); keeps their memory,
    // so steady-state decoding does not allocate. The contents are undefined until quantised.
    void prepare(int tokens, int cols);
    // Quantises tokens rows of cols floats each (row-major): prepare plus every row. With a pool
    // and many tokens the rows are shared out in one round.
    void quantize(const float* x, int tokens, int cols, ThreadPool* pool = nullptr);
    // Quantises row `token` (cols() floats) after prepare; rows may be written concurrently.
    void quantizeRow(int token, const float* x);
    // Quantises the 64 floats of group `group` of row `token`; groups may be written concurrently.
    void quantizeGroup(int token, int group, const float* x);

    int tokens() const { return tokens_; }
    int cols() const { return cols_; }
    int groups() const { return cols_ / kGroup; }

    const std::int8_t* values(int token) const { return values_.data() + token * valueStride(); }
    const float* steps(int token) const { return steps_.data() + token * groupStride(); }
    const float* groupSums(int token) const { return sums_.data() + token * groupStride(); }
    float step(int token, int group) const { return steps(token)[group]; }

    std::size_t valueStride() const { return static_cast<std::size_t>(cols_); }
    std::size_t groupStride() const { return static_cast<std::size_t>(groups()); }

private:
    int tokens_ = 0;
    int cols_ = 0;
    std::vector<std::int8_t> values_;
    std::vector<float> steps_;
    std::vector<float> sums_;
};

} // namespace quillora::platform::llm
