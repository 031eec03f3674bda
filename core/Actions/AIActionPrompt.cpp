#include "core/Actions/AIActionPrompt.hpp"

#include <array>
#include <utility>

namespace quillora {

namespace {

// The prompt's own names; deliberately separate from the display names of the UI.
std::string_view displayName(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> names = {{
        {"auto", "原文语言"},
        {"zh-Hans", "简体中文"},
        {"zh", "简体中文"},
        {"zh-Hant", "繁体中文"},
        {"en", "英语"},
        {"ja", "日语"},
        {"ko", "韩语"},
        {"fr", "法语"},
        {"de", "德语"},
        {"es", "西班牙语"},
        {"ru", "俄语"},
    }};
    for (const auto& [known, name] : names)
        if (known == code) return name;
    return code;
}

} // namespace

std::string AIActionPrompt::render(std::string_view promptTemplate, std::string_view text,
                                   std::string_view sourceLanguage,
                                   std::string_view targetLanguage) {
    const std::array<std::pair<std::string_view, std::string_view>, 3> replacements = {{
        {"{{text}}", text},
        {"{{source_lang}}", displayName(sourceLanguage)},
        {"{{target_lang}}", displayName(targetLanguage)},
    }};

    // One left-to-right pass over the template. Replacing the placeholders one after another
    // over the whole string would also rewrite placeholders inside the user's text.
    std::string out;
    out.reserve(promptTemplate.size() + text.size());
    std::size_t i = 0;
    while (i < promptTemplate.size()) {
        const std::size_t open = promptTemplate.find("{{", i);
        if (open == std::string_view::npos) {
            out.append(promptTemplate.substr(i));
            break;
        }
        out.append(promptTemplate.substr(i, open - i));
        bool replaced = false;
        for (const auto& [token, value] : replacements) {
            if (promptTemplate.substr(open, token.size()) == token) {
                out.append(value);
                i = open + token.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // Emit one brace only, so "{{{text}}}" still finds the placeholder after it.
            out.push_back('{');
            i = open + 1;
        }
    }
    return out;
}

} // namespace quillora
