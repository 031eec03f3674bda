#pragma once

#include "core/Actions/AIAction.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// What the AI-action palette and editor decide from their text fields, apart from any view:
// the palette's search and the editor's rule for a savable action.
struct AIActionForm {
    AIActionForm() = delete;

    // Without it a template would never see the user's text.
    static constexpr std::string_view textPlaceholder = "{{text}}";
    // What a new action starts with in the editor.
    static constexpr std::string_view defaultIcon = "sparkles";
    static constexpr std::string_view defaultTemplate = "请处理下面的文本：\n\n{{text}}";

    // The name as it is saved: spaces and tabs at both ends removed, line breaks kept. The
    // icon and the template are saved exactly as typed.
    static std::string trimmedName(std::string_view name);
    // A savable action: the trimmed name is not empty and the template holds "{{text}}"
    // exactly (case-sensitive, no inner spaces). Nothing else is checked.
    static bool isValid(std::string_view name, std::string_view promptTemplate);

    // The palette's list for a search: every action when the query, trimmed of spaces and
    // tabs, is empty; otherwise the actions whose name contains it, ignoring letter case (full
    // case folding) but not accents, in their order. Only names are searched.
    static std::vector<AIAction> filtered(const std::vector<AIAction>& actions,
                                          std::string_view query);
};

} // namespace quillora
