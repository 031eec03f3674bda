/*
 * Assembles the text prompt for a translation request and can recover the source text from it.
 * build joins the system instructions, an optional glossary block and the source between two
 * markers; extractSource relies on those same markers.
 */
#include "core/LLM/TranslationPrompt.hpp"

#include "core/LLM/GlossaryLimit.hpp"

namespace quillora {
namespace {
// The newline is part of the marker: system() mentions [原文] followed by a blank, which a search
// for the bare word would hit first.
constexpr std::string_view sourceMarker = "[原文]\n";
constexpr std::string_view translationMarker = "\n\n[译文]\n";
} // namespace

std::string TranslationPrompt::system(const std::string& targetLanguage,
                                      TranslationPersona persona) {
    std::string s = "你是专业翻译引擎。请把 [原文] 准确、自然地翻译为目标语言（";
    s += targetLanguage;
    s += "）。\n";
    s += "要求：只输出译文本身；保留 Markdown "
         "标记与代码块、变量名、专有名词；不要添加解释或注释。\n";
    s += "若原文混杂多种语言，把其中非目标语言的部分翻译为目标语言，本就是目标语言的部分原样保留。";
    if (auto line = instruction(persona)) {
        s += "\n风格要求：";
        s += *line;
    }
    return s;
}

std::string TranslationPrompt::build(const TranslationRequest& request,
                                     const std::vector<GlossaryPair>& glossary,
                                     TranslationPersona persona) {
    std::string p = system(request.targetLanguage, persona);
    p += "\n\n";
    // An empty glossary leaves out the heading as well.
    if (const std::string lines = glossaryLines(glossary); !lines.empty()) {
        p += "[术语表]（必须严格遵守以下对照）\n";
        p += lines;
        p += "\n\n";
    }
    p += sourceMarker;
    p += request.text;
    p += translationMarker;
    return p;
}

std::string TranslationPrompt::glossaryLines(const std::vector<GlossaryPair>& glossary) {
    std::string lines;
    // The limit is applied here again, since build accepts any list and not just one trimmed by
    // PromptContext.
    const std::size_t count = GlossaryLimit::leadingCount(glossary);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) lines += '\n';
        lines += glossary[i].source + " => " + glossary[i].target;
    }
    return lines;
}

// Takes the text from the first source marker to the next translation marker; if either is
// missing, the result is absent.
std::optional<std::string> TranslationPrompt::extractSource(const std::string& prompt) {
    std::size_t start = prompt.find(sourceMarker);
    if (start == std::string::npos) return std::nullopt;
    start += sourceMarker.size();
    std::size_t end = prompt.find(translationMarker, start);
    if (end == std::string::npos) return std::nullopt;
    return prompt.substr(start, end - start);
}

} // namespace quillora
