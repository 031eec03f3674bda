#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::platform::llm {

// One split rule of a pre-tokenizer: finds the non-overlapping matches of its pattern, as
// code-point index ranges [begin, end), left to right.
class SplitPattern {
public:
    virtual ~SplitPattern() = default;
    virtual void findMatches(std::u32string_view text,
                             std::vector<std::pair<std::size_t, std::size_t>>& out) const = 0;

    // The fast hand-written scanner for the split pattern of the Qwen family (and Hunyuan's
    // tiktoken vocabulary) when `regex` is exactly that pattern, otherwise an ICU regex.
    // Throws ModelLoadError for a pattern ICU cannot compile.
    static std::unique_ptr<SplitPattern> fromRegex(const std::string& regex);
    static std::unique_ptr<SplitPattern> fromLiteral(const std::string& literal);
};

// The pre-tokenizer of tokenizer.json: a Sequence of Split rules (behaviour "Isolated": every
// match and every stretch between matches is its own piece) and ByteLevel. It cuts normalised
// text into the raw pieces that BPE encodes one by one; the byte-level mapping itself is left
// to the BPE model.
class PreTokenizer {
public:
    // Accepts null (the whole text is one piece), Split, ByteLevel and Sequence of these.
    // Throws ModelLoadError for anything else.
    static PreTokenizer fromJson(const nlohmann::json& node);

    // Appends the pieces of `text` (valid or not UTF-8) in order; empty pieces are dropped.
    void split(std::string_view text, std::vector<std::string>& pieces) const;

private:
    struct Step {
        std::unique_ptr<SplitPattern> pattern; // null: prefix-space step only
        bool addPrefixSpace = false;
    };
    void addStep(const nlohmann::json& node);
    std::vector<std::shared_ptr<const Step>> steps_;
};

} // namespace quillora::platform::llm
