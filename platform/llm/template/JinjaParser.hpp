#pragma once

#include "platform/llm/template/JinjaAst.hpp"
#include "platform/llm/template/JinjaLexer.hpp"

#include <string_view>

namespace quillora::platform::llm::jinja {

// Parses template source into a tree. Throws ModelLoadError naming the line for a syntax error,
// an unknown statement, filter or test.
Body parseTemplate(std::string_view source);

// The filters and tests the evaluator implements (the parser refuses any other).
bool isKnownFilter(const std::string& name);
bool isKnownTest(const std::string& name);

} // namespace quillora::platform::llm::jinja
