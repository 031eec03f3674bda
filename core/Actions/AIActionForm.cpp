/*
 * Applies the palette's and editor's text rules, leaving trimming and case folding to the unicode
 * helpers.
 */
#include "core/Actions/AIActionForm.hpp"

#include "core/Base/UnicodeText.hpp"

namespace quillora {

std::string AIActionForm::trimmedName(std::string_view name) {
    return std::string(unicode::trimmedHorizontally(name));
}

bool AIActionForm::isValid(std::string_view name, std::string_view promptTemplate) {
    return !trimmedName(name).empty() && promptTemplate.find(textPlaceholder) != std::string::npos;
}

std::vector<AIAction> AIActionForm::filtered(const std::vector<AIAction>& actions,
                                             std::string_view query) {
    // Query and names are both folded, so a plain substring search ignores case: " SUM " becomes
    // "sum" and finds "Summary". Untrimmed, its spaces would have to match too.
    const std::string needle = unicode::caseFolded(unicode::trimmedHorizontally(query));
    if (needle.empty()) return actions;
    std::vector<AIAction> matches;
    for (const AIAction& action : actions)
        if (unicode::caseFolded(action.name).find(needle) != std::string::npos)
            matches.push_back(action);
    return matches;
}

} // namespace quillora
