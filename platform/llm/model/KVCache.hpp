#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillora::platform::llm {

// Keys and values of every position seen so far, as IEEE half floats (half the memory of
// floats; 11 significant bits against the int8 rounding of the projections), per layer laid out
// [kv head][position][head dim] so one head's keys are contiguous for the attention loop. Grows
// in steps of 256 positions. Keys are stored after rotary embedding (and after the q/k norm
// where the model has one).
class KVCache {
public:
    KVCache(int layers, int kvHeads, int headDim);

    int length() const { return length_; }
    int capacity() const { return capacity_; }
    int layers() const { return static_cast<int>(keys_.size()); }
    // Bytes held for keys and values at the current capacity.
    std::size_t bytes() const;

    // Makes room for `positions` positions in total, keeping what is stored.
    void reserve(int positions);
    // Marks n more positions as filled (after every layer has written them).
    void advance(int n) { length_ += n; }
    void clear() { length_ = 0; }

    std::uint16_t* key(int layer, int head, int position) {
        return keys_[layer].data() + offset(head, position);
    }
    std::uint16_t* value(int layer, int head, int position) {
        return values_[layer].data() + offset(head, position);
    }
    const std::uint16_t* key(int layer, int head, int position) const {
        return keys_[layer].data() + offset(head, position);
    }
    const std::uint16_t* value(int layer, int head, int position) const {
        return values_[layer].data() + offset(head, position);
    }

private:
    std::size_t offset(int head, int position) const {
        return (static_cast<std::size_t>(head) * capacity_ + position) * headDim_;
    }

    int kvHeads_;
    int headDim_;
    int capacity_ = 0;
    int length_ = 0;
    std::vector<std::vector<std::uint16_t>> keys_;
    std::vector<std::vector<std::uint16_t>> values_;
};

} // namespace quillora::platform::llm
