#pragma once

#include "platform/llm/template/JinjaAst.hpp"

#include <string>
#include <unordered_map>

namespace quillora::platform::llm::jinja {

// Renders a parsed template with the given variables, under the rules chat templates are
// written for: undefined names print as nothing and are false, attribute access falls back to
// item access, dicts and lists cannot be changed (only namespace() objects can), and
// raise_exception() ends the render. Throws ModelLoadError for any runtime error.
std::string render(const Body& tree, const std::unordered_map<std::string, Value>& variables);

} // namespace quillora::platform::llm::jinja
