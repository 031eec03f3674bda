#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform::llm::jinja {

struct Token {
    enum class Type {
        text,
        variableBegin,
        variableEnd,
        blockBegin,
        blockEnd,
        name,
        string,
        integer,
        number,
        op,
        end
    };
    Type type;
    std::string value;
    int line;
};

// Cuts template source into text and tag tokens, applying the whitespace rules chat
// templates are rendered with: trim_blocks (the newline after a block tag goes),
// lstrip_blocks (spaces before a block tag on its own line go), "-" and "+" markers,
// line endings normalised to "\n" and one trailing newline dropped.
// Throws ModelLoadError for an unterminated tag or string, or a character no token starts with.
std::vector<Token> tokenize(std::string_view source);

} // namespace quillora::platform::llm::jinja
