/*
 * Grows the half-float key and value arrays and reports their size. Storage starts empty and is
 * enlarged by reserve, which moves the filled positions of each head to their place in the larger
 * layout. Pointers obtained from key() or value() before a growth are invalid after it.
 */
#include "platform/llm/model/KVCache.hpp"

#include <algorithm>
#include <cstring>

namespace quillora::platform::llm {

namespace {
constexpr int kGrowthStep = 256;
}

KVCache::KVCache(int layers, int kvHeads, int headDim)
    : kvHeads_(kvHeads), headDim_(headDim), keys_(layers), values_(layers) {}

void KVCache::reserve(int positions) {
    if (positions <= capacity_) return;
    // Rounds up to a multiple of the step: 300 positions give 512, and exactly 256 stay 256.
    int newCapacity = ((positions + kGrowthStep - 1) / kGrowthStep) * kGrowthStep;
    const std::size_t rowBytes = sizeof(std::uint16_t) * headDim_;
    for (auto* arrays : {&keys_, &values_}) {
        for (auto& old : *arrays) {
            std::vector<std::uint16_t> grown(static_cast<std::size_t>(kvHeads_) * newCapacity *
                                             headDim_);
            // Heads are copied one by one because the distance between them is the capacity, which
            // changes here. Only length_ rows per head hold data.
            for (int h = 0; h < kvHeads_ && length_ > 0; ++h)
                std::memcpy(grown.data() + static_cast<std::size_t>(h) * newCapacity * headDim_,
                            old.data() + static_cast<std::size_t>(h) * capacity_ * headDim_,
                            rowBytes * length_);
            old = std::move(grown);
        }
    }
    // Set last, since the copies above still locate the old rows with the previous capacity.
    capacity_ = newCapacity;
}

std::size_t KVCache::bytes() const {
    return 2 * keys_.size() * static_cast<std::size_t>(kvHeads_) * capacity_ * headDim_ *
           sizeof(std::uint16_t);
}

} // namespace quillora::platform::llm
