#pragma once

#include "core/LLM/ModelSpec.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace quillora {

// The fixed table of the built-in local models. Nothing here downloads or loads anything.
struct ModelCatalog {
    // The six rows in market order; built once, safely from any thread.
    static const std::vector<ModelSpec>& all();
    // The row whose identifier equals `id` exactly (case-sensitive); absent otherwise, also
    // for the engine identifier "local.llm".
    static std::optional<ModelSpec> model(std::string_view id);
    // The first row marked as the recommended default, else the first row.
    static const ModelSpec& recommendedDefault();
};

} // namespace quillora
