#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillora::platform::llm {

// One entry of tokenizer.json's "added_tokens".
struct AddedToken {
    std::int32_t id = 0;
    std::string content;
    bool singleWord = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = false;
    bool special = false;
};

// The added tokens (chat markers, <think>, ...): matched whole in the text before any other
// step, the longest at the leftmost position winning, and never split by BPE.
class AddedVocabulary {
public:
    AddedVocabulary() = default;
    // Throws ModelLoadError for a malformed entry.
    static AddedVocabulary fromJson(const nlohmann::json& addedTokens);

    // Either a run of ordinary text or one added token.
    struct Segment {
        std::string_view text;
        const AddedToken* token = nullptr;
    };
    // Cuts `text` at the tokens whose `normalized` flag equals `normalizedTokens`. With
    // `mayMatch`, a token is matched only where mayMatch(begin, end) allows it for the bytes
    // [begin, end) of its content; elsewhere its text stays ordinary text.
    void split(std::string_view text, bool normalizedTokens, std::vector<Segment>& out,
               const std::function<bool(std::size_t begin, std::size_t end)>& mayMatch = {}) const;

    const AddedToken* byContent(std::string_view content) const;
    const AddedToken* byId(std::int32_t id) const;
    const std::vector<AddedToken>& tokens() const { return tokens_; }

private:
    std::vector<AddedToken> tokens_;
    std::unordered_map<std::string, std::size_t> indexOfContent_;
    std::unordered_map<std::int32_t, std::size_t> indexOfId_;
    // For each first byte, the tokens starting with it, longest first.
    std::unordered_map<unsigned char, std::vector<std::size_t>> byFirstByte_;
};

} // namespace quillora::platform::llm
