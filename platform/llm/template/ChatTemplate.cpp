#include "platform/llm/template/ChatTemplate.hpp"

#include "platform/llm/template/JinjaEvaluator.hpp"
#include "platform/llm/template/JinjaParser.hpp"

namespace quillora::platform::llm {

ChatTemplate::ChatTemplate(std::string source)
    : source_(std::move(source)),
      tree_(std::make_shared<const jinja::Body>(jinja::parseTemplate(source_))) {}

ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

std::string ChatTemplate::render(const std::vector<ChatMessage>& messages,
                                 const nlohmann::json& extraContext,
                                 bool addGenerationPrompt) const {
    std::unordered_map<std::string, jinja::Value> variables;
    jinja::Array list;
    for (const auto& m : messages) {
        jinja::Object o;
        o.set("role", jinja::Value(m.role));
        o.set("content", jinja::Value(m.content));
        list.emplace_back(std::move(o));
    }
    variables["messages"] = jinja::Value(std::move(list));
    variables["add_generation_prompt"] = jinja::Value(addGenerationPrompt);
    if (bosToken_) variables["bos_token"] = jinja::Value(*bosToken_);
    if (eosToken_) variables["eos_token"] = jinja::Value(*eosToken_);
    if (extraContext.is_object())
        for (const auto& [key, value] : extraContext.items())
            variables[key] = jinja::Value::fromJson(value);
    return jinja::render(*tree_, variables);
}

} // namespace quillora::platform::llm
