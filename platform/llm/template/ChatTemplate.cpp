#include "platform/llm/template/ChatTemplate.hpp"

#include "platform/llm/ModelContainer.hpp"

#include "platform/llm/template/JinjaEvaluator.hpp"
#include "platform/llm/template/JinjaParser.hpp"

#include <optional>
#include <string_view>

namespace quillora::platform::llm {

ChatTemplate::ChatTemplate(std::string source)
    : source_(std::move(source)),
      tree_(std::make_shared<const jinja::Body>(jinja::parseTemplate(source_))) {}

ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

namespace {

// To find the contents in the output, they go through the template a second time between
// these two noncharacters, which Unicode keeps for a program's internal use: joined with the
// template's own markers and printed, the marks travel with their characters and show which
// bytes of the output a content became. Any copy of them in a content is replaced (in both
// renders), so only the renderer's own marks remain.
constexpr std::string_view openMark = "\xEF\xB7\x90";  // U+FDD0
constexpr std::string_view closeMark = "\xEF\xB7\x91"; // U+FDD1
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The content with any copy of the marks replaced by U+FFFD: used for both renders, so that
// they agree on the content's text.
std::string withoutMarks(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    for (std::size_t i = 0; i < content.size();) {
        const std::string_view rest = content.substr(i);
        if (rest.starts_with(openMark) || rest.starts_with(closeMark)) {
            out += replacement;
            i += openMark.size();
        } else {
            out += content[i++];
        }
    }
    return out;
}

// The output without the marks, with the ranges they enclosed; absent when the marks do not
// come in pairs (the template took a content apart).
std::optional<RenderedPrompt> unmark(std::string_view output) {
    RenderedPrompt prompt;
    prompt.text.reserve(output.size());
    bool inside = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < output.size();) {
        const std::string_view rest = output.substr(i);
        if (rest.starts_with(openMark) || rest.starts_with(closeMark)) {
            const bool opening = rest.starts_with(openMark);
            if (opening == inside) return std::nullopt;
            if (opening) {
                start = prompt.text.size();
            } else if (prompt.text.size() > start) {
                prompt.messageText.push_back({start, prompt.text.size()});
            }
            inside = opening;
            i += openMark.size();
            continue;
        }
        prompt.text += output[i++];
    }
    if (inside) return std::nullopt;
    return prompt;
}

} // namespace

RenderedPrompt ChatTemplate::render(const std::vector<ChatMessage>& messages,
                                    const nlohmann::json& extraContext,
                                    bool addGenerationPrompt) const {
    const auto renderWith = [&](bool markContents) {
        std::unordered_map<std::string, jinja::Value> variables;
        try {
            jinja::Array list;
            for (const auto& m : messages) {
                jinja::Object o;
                o.set("role", jinja::Value(m.role));
                std::string content = withoutMarks(m.content);
                if (markContents)
                    content = std::string(openMark) + content + std::string(closeMark);
                o.set("content", jinja::Value(std::move(content)));
                list.emplace_back(std::move(o));
            }
            variables["messages"] = jinja::Value(std::move(list));
            variables["add_generation_prompt"] = jinja::Value(addGenerationPrompt);
            if (bosToken_) variables["bos_token"] = jinja::Value(*bosToken_);
            if (eosToken_) variables["eos_token"] = jinja::Value(*eosToken_);
            if (extraContext.is_object())
                for (const auto& [key, value] : extraContext.items())
                    variables[key] = jinja::Value::fromJson(value);
        } catch (const std::runtime_error& e) { // a content or context past the value bounds
            throw ModelLoadError(std::string("聊天模板渲染失败：") + e.what());
        }
        return jinja::render(*tree_, variables);
    };
    // The text is always the plain render, exactly what the model was trained on. The marked
    // render says where the contents went; when the template looked into a content (compared
    // it, split it) the two differ, the bounds are lost, and the whole prompt counts as
    // message text: no control token is read then, which costs the model its chat markers
    // but can never let a message forge one. The program's own prompts (one user message)
    // never come to that.
    RenderedPrompt prompt;
    prompt.text = renderWith(false);
    auto located = unmark(renderWith(true));
    if (located && located->text == prompt.text) {
        prompt.messageText = std::move(located->messageText);
    } else if (!prompt.text.empty()) {
        prompt.messageText = {{0, prompt.text.size()}};
    }
    return prompt;
}

} // namespace quillora::platform::llm
