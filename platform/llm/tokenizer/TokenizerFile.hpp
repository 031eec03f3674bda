#pragma once

#include "platform/llm/tokenizer/BytePairEncoding.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace quillora::platform::llm {

// tokenizer.json read in one streaming pass: the BPE vocabulary and merges go straight into
// tables, everything else into a small document. Building a full document of the 11 MB Qwen
// file would cost most of a second.
struct TokenizerFile {
    nlohmann::json document; // the file without model.vocab and model.merges
    BytePairEncoding::Tables tables;

    // Throws ModelLoadError for a missing file or invalid JSON.
    static TokenizerFile read(const std::filesystem::path& path);
    static TokenizerFile parse(std::string_view text, const std::string& name);
};

} // namespace quillora::platform::llm
