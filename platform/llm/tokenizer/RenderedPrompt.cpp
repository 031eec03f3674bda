#include "platform/llm/tokenizer/RenderedPrompt.hpp"

#include <algorithm>

namespace quillora::platform::llm {

bool RenderedPrompt::touchesMessageText(std::size_t begin, std::size_t end) const {
    // The first range that ends after `begin`; it overlaps when it starts before `end`.
    const auto it = std::upper_bound(messageText.begin(), messageText.end(), begin,
                                     [](std::size_t at, const Range& r) { return at < r.end; });
    return it != messageText.end() && it->begin < end && begin < end;
}

} // namespace quillora::platform::llm
