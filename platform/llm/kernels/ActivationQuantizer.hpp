#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillora::platform::llm {

// Activations quantised to int8 in groups of 64 columns, laid out for the integer dot products
// of the matrix kernels. Per token and per pair of groups (A, B) the 128 bytes are
// [A even columns | B even columns | A odd columns | B odd columns], matching the packed
// weights, whose low nibbles hold even columns and high nibbles odd ones: one AVX-512 register
// covers a pair, one AVX2 register a group. The group count is padded to even with zeros.
//
// x[c] ≈ step[g] · q[c] with |x[c] − step[g]·q[c]| ≤ step[g]/2 and step[g] = max|x in g| / 127.
// The exact float sum of each group is kept beside it, because the weights' bias term needs
// Σ x, and taking it from the rounded values would add error for nothing.
class QuantizedActivations {
public:
    static constexpr int kGroup = 64;

    // Quantises tokens rows of cols floats each (row-major, cols a multiple of 64).
    void quantize(const float* x, int tokens, int cols);

    int tokens() const { return tokens_; }
    int paddedGroups() const { return paddedGroups_; }

    const std::int8_t* values(int token) const { return values_.data() + token * valueStride(); }
    // The step of each group repeated 8 times (one vector lane each), so kernels load it as is.
    const float* stepLanes(int token) const { return steps_.data() + token * stepStride(); }
    const float* groupSums(int token) const { return sums_.data() + token * sumStride(); }
    float step(int token, int group) const { return stepLanes(token)[group * 8]; }

    std::size_t valueStride() const { return static_cast<std::size_t>(paddedGroups_) * kGroup; }
    std::size_t stepStride() const { return static_cast<std::size_t>(paddedGroups_) * 8; }
    std::size_t sumStride() const { return static_cast<std::size_t>(paddedGroups_); }

private:
    int tokens_ = 0;
    int paddedGroups_ = 0;
    // Reused across calls: steady-state decoding does not allocate.
    std::vector<std::int8_t> values_;
    std::vector<float> steps_;
    std::vector<float> sums_;
};

} // namespace quillora::platform::llm
