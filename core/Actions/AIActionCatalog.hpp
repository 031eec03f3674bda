#pragma once

#include "core/Actions/AIAction.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace quillora {

// The ten built-in AI actions. Every one is bound to `auto_` and marked built-in; their
// templates end with a blank line and "{{text}}".
struct AIActionCatalog {
    // In palette order; built once, safely from any thread.
    static const std::vector<AIAction>& all();
    // The built-in action whose identifier equals `id` exactly (case-sensitive); absent
    // otherwise. Custom actions are not searched.
    static std::optional<AIAction> action(std::string_view id);
};

} // namespace quillora
