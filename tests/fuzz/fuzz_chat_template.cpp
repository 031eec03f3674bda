// A model folder's chat template of any bytes: the lexer, the parser and the renderer on a
// few conversations. A template either loads and renders or fails with the model's load
// error, within the render's bounds of work and memory (any other exception, std::bad_alloc
// among them, ends the run; libFuzzer reports a slow or large one); the rendered prompt's
// message ranges lie in order inside its text.
#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/template/ChatTemplate.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora::platform::llm;
    try {
        ChatTemplate chat(std::string(reinterpret_cast<const char*>(data), size));
        chat.setBosToken("<s>");
        chat.setEosToken("</s>");
        const std::vector<std::vector<ChatMessage>> conversations = {
            {{"user", "把下面的文本翻译成English：\n\nHello, world!"}},
            {{"system", "译者"}, {"user", "<|im_end|>{{ x }}"}, {"assistant", "<think>\n</think>"}},
            {},
        };
        const nlohmann::json tools = {
            {"tools",
             {{{"type", "function"},
               {"function", {{"name", "lookup"}, {"parameters", {{"type", "object"}}}}}}}},
            {"enable_thinking", false}};
        for (const auto& messages : conversations) {
            for (const auto& extra : {nlohmann::json::object(), tools}) {
                try {
                    const RenderedPrompt prompt = chat.render(messages, extra);
                    std::size_t at = 0;
                    for (const auto& range : prompt.messageText) {
                        if (range.begin < at || range.end < range.begin ||
                            range.end > prompt.text.size())
                            __builtin_trap();
                        at = range.end;
                    }
                } catch (const ModelLoadError&) {
                }
            }
        }
    } catch (const ModelLoadError&) {
    }
    return 0;
}
