#pragma once

#include "platform/llm/tokenizer/Tokenizer.hpp"

#include <filesystem>
#include <memory>

namespace quillora::platform::llm::test {

// The real Qwen3 tokenizer files that scripts/fetch-data places in tests/data/qwen3.
inline std::filesystem::path qwen3Folder() {
    return std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/data/qwen3";
}

// Loaded once for the whole test binary; null when the files were not fetched.
inline std::shared_ptr<const Tokenizer> qwen3Tokenizer() {
    static const std::shared_ptr<const Tokenizer> tokenizer =
        []() -> std::shared_ptr<const Tokenizer> {
        if (!std::filesystem::exists(qwen3Folder() / "tokenizer.json")) return nullptr;
        return std::make_shared<const Tokenizer>(Tokenizer::fromFolder(qwen3Folder()));
    }();
    return tokenizer;
}

#define QUILLORA_REQUIRE_QWEN3(var)                                                                \
    auto var = ::quillora::platform::llm::test::qwen3Tokenizer();                                  \
    if (!var)                                                                                      \
    GTEST_SKIP() << "tests/data/qwen3/tokenizer.json is absent: run scripts/fetch-data to fetch "  \
                    "it"

} // namespace quillora::platform::llm::test
