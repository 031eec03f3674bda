#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillora::platform::llm {

// A prompt as a chat template rendered it: the text, and which bytes of it came from the
// messages (the user's text and everything the prompt builder put around it: instructions,
// glossary terms, persona lines). The tokenizer reads control tokens only in the template's
// own text, so none can come from a message.
struct RenderedPrompt {
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    std::string text;
    // Byte ranges of `text`, in order, disjoint, none empty.
    std::vector<Range> messageText;

    // True when [begin, end) shares a byte with a message's text.
    bool touchesMessageText(std::size_t begin, std::size_t end) const;
};

} // namespace quillora::platform::llm
