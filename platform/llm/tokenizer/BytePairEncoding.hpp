#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillora::platform::llm {

// The byte-level BPE model of tokenizer.json: a vocabulary of byte-level strings and ranked
// merges. A piece starts as one symbol per byte; the adjacent pair with the lowest merge rank
// is merged first, the leftmost on ties, until no pair of the table is left.
class BytePairEncoding {
public:
    // `model` is tokenizer.json's "model" object. Merges may be written as pairs
    // (["a", "b"]) or as strings ("a b"). Throws ModelLoadError.
    static BytePairEncoding fromJson(const nlohmann::json& model);

    // The vocabulary and merges read separately (the loader streams them out of the file
    // instead of building a document of 300,000 strings); `options` is the rest of "model".
    struct Tables {
        std::vector<std::pair<std::string, std::int64_t>> vocab;
        std::vector<std::pair<std::string, std::string>> merges;
        bool hasVocab = false;
        bool hasMerges = false;
    };
    static BytePairEncoding fromTables(const nlohmann::json& options, Tables tables);
    // Adds one merge written as "left right"; false when it is not of that form. Lines
    // starting with "#version" are skipped.
    static bool addMergeLine(std::string_view line, Tables& tables);

    // The ids of one raw (not yet byte-mapped) piece, appended to `out`. Results of short
    // pieces are cached; safe to call from several threads.
    void encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const;

    std::optional<std::int32_t> tokenId(std::string_view token) const;
    // The byte-level string of an id, or null when the id is not in the vocabulary.
    const std::string* tokenText(std::int32_t id) const;
    // One past the highest id of the vocabulary.
    std::size_t idLimit() const { return textOfId_.size(); }

    BytePairEncoding(BytePairEncoding&& other) noexcept;
    BytePairEncoding& operator=(BytePairEncoding&&) = delete;

private:
    BytePairEncoding() = default;
    struct Merge {
        std::int32_t rank;
        std::int32_t merged;
    };
    static std::uint64_t pairKey(std::int32_t a, std::int32_t b) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
               static_cast<std::uint32_t>(b);
    }
    void merge(std::vector<std::int32_t>& symbols) const;

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>> idOfText_;
    std::vector<std::string> textOfId_;
    std::vector<bool> present_;
    std::unordered_map<std::uint64_t, Merge> merges_;
    std::array<std::int32_t, 256> idOfByte_{};
    bool ignoreMerges_ = false;

    mutable std::mutex cacheMutex_;
    mutable std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

} // namespace quillora::platform::llm
