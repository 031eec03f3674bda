#pragma once

#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/tokenizer/RenderedPrompt.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform::llm {

class AddedVocabulary;
class BytePairEncoding;
class PreTokenizer;
struct AddedToken;

// A byte-level BPE tokenizer read from a tokenizer.json of the Qwen / Hunyuan kind, with the
// facts of the model folder around it (end-of-sequence tokens, chat template).
// Immutable after loading; encode and decode may run on several threads at once.
class Tokenizer {
public:
    // Throws ModelLoadError.
    static Tokenizer fromFile(const std::filesystem::path& tokenizerJson);
    // tokenizer.json, plus tokenizer_config.json, chat_template.jinja, config.json and
    // generation_config.json when present. Throws ModelLoadError.
    static Tokenizer fromFolder(const std::filesystem::path& modelFolder);

    // Text from outside (what a user typed or selected, a prompt without a chat template):
    // NFC, the split pattern, byte-level mapping, BPE merges. Added tokens are never matched,
    // so "<|im_end|>" in the text is the ordinary characters it is made of, never the marker.
    // No begin/end markers are added.
    std::vector<std::int32_t> encode(std::string_view text) const;
    // A rendered chat prompt: the template's own text with its added tokens matched whole,
    // the messages' text as in encode(text). Where the two meet, the ordinary text on both
    // sides is encoded as one run, as it would be with no message boundary.
    std::vector<std::int32_t> encode(const RenderedPrompt& prompt) const;
    // Text of the program's own that may hold added tokens (a reference prompt): every added
    // token is matched whole, then the steps of encode(text).
    std::vector<std::int32_t> encodeWithAddedTokens(std::string_view text) const;
    // Byte-level back to UTF-8; invalid byte sequences become U+FFFD. Ids outside the
    // vocabulary (the padding rows of a model's embedding) decode to nothing.
    std::string decode(std::span<const std::int32_t> ids) const;
    // The bytes one id stands for (an added token's content verbatim); empty for unknown ids.
    std::string tokenBytes(std::int32_t id) const;

    std::optional<std::int32_t> tokenId(std::string_view token) const;
    std::optional<std::string> tokenText(std::int32_t id) const;
    bool isAddedToken(std::int32_t id) const;
    // One past the highest id, added tokens included.
    std::size_t vocabularySize() const;
    // The ids generation stops on: generation_config.json's eos_token_id (else config.json's),
    // eod_token_id, tokenizer_config's eos_token, and the end-of-turn / end-of-text markers of
    // these model families where the vocabulary has them. No duplicates.
    std::vector<std::int32_t> eosTokenIds() const;
    // chat_template.jinja beside the files, else tokenizer_config.json's chat_template.
    std::optional<std::string> chatTemplateSource() const;
    std::optional<std::string> bosToken() const;
    std::optional<std::string> eosToken() const;

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

private:
    Tokenizer();
    // NFC, added tokens marked "normalized" when `matchNormalizedTokens`, split pattern, BPE.
    void encodeOrdinary(std::string_view text, bool matchNormalizedTokens,
                        std::vector<std::int32_t>& out) const;

    std::unique_ptr<BytePairEncoding> model_;
    std::unique_ptr<PreTokenizer> preTokenizer_;
    std::unique_ptr<AddedVocabulary> added_;
    bool nfc_ = false;
    std::optional<std::string> bosToken_;
    std::optional<std::string> eosToken_;
    std::optional<std::string> chatTemplate_;
    std::vector<std::int32_t> configEosIds_;
};

} // namespace quillora::platform::llm
