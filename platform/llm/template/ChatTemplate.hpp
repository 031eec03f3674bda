#pragma once

#include "platform/llm/tokenizer/RenderedPrompt.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::platform::llm {

namespace jinja {
struct Node;
}

struct ChatMessage {
    std::string role;
    std::string content;
};

// A model folder's chat template (the Jinja subset these templates use), parsed once and
// rendered per prompt the way the models were trained to read it.
class ChatTemplate {
public:
    // Throws ModelLoadError on a syntax error or an unsupported statement, filter or test.
    explicit ChatTemplate(std::string source);
    ~ChatTemplate();
    ChatTemplate(ChatTemplate&&) noexcept;
    ChatTemplate& operator=(ChatTemplate&&) noexcept;

    // Renders `messages` (as the list of {role, content} dicts "messages") with
    // add_generation_prompt and every key of `extraContext` as a variable (e.g.
    // enable_thinking, tools). bos_token / eos_token come from extraContext, else from the
    // setters. The result knows which of its bytes are message contents, so that a control
    // token typed into a message stays text (when the template takes a content apart, the
    // whole prompt counts as message text). Throws ModelLoadError when the template fails at
    // run time (raise_exception, a type error).
    RenderedPrompt render(const std::vector<ChatMessage>& messages,
                          const nlohmann::json& extraContext,
                          bool addGenerationPrompt = true) const;

    void setBosToken(std::optional<std::string> token) { bosToken_ = std::move(token); }
    void setEosToken(std::optional<std::string> token) { eosToken_ = std::move(token); }
    const std::string& source() const { return source_; }

private:
    std::string source_;
    std::shared_ptr<const std::vector<std::unique_ptr<jinja::Node>>> tree_;
    std::optional<std::string> bosToken_;
    std::optional<std::string> eosToken_;
};

} // namespace quillora::platform::llm
