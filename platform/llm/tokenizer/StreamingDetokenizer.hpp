#pragma once

#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/tokenizer/Tokenizer.hpp"

#include <memory>

namespace quillora::platform::llm {

// Decodes generated tokens one at a time. Bytes of a character split over several tokens wait
// until the character is complete; invalid bytes come out as U+FFFD as soon as they cannot
// start a valid character any more. The concatenated output equals Tokenizer::decode of all
// tokens once flush() has run. Constant work per token.
class StreamingDetokenizer final : public TextDetokenizer {
public:
    explicit StreamingDetokenizer(std::shared_ptr<const Tokenizer> tokenizer);

    void append(std::int32_t token) override;
    std::optional<std::string> next() override;
    // The end of the stream: bytes of an unfinished character become U+FFFD and are returned
    // together with anything not yet taken by next().
    std::optional<std::string> flush();

private:
    void release();

    std::shared_ptr<const Tokenizer> tokenizer_;
    std::string pending_; // bytes of an incomplete character, at most three
    std::string ready_;   // decoded text not yet returned
};

} // namespace quillora::platform::llm
