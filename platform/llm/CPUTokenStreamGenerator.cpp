/*
 * Runs one prompt through a local model and streams the visible text. The streaming thread gets
 * the container from the backend, then works inside perform(): each new token passes through the
 * detokenizer, then the think-tag filter, and what remains is pushed to the consumer. The stop
 * token is checked before each costly stage and at every token.
 */
#include "platform/llm/CPUTokenStreamGenerator.hpp"

#include "core/LLM/ThinkTagFilter.hpp"
#include "core/Logging/Log.hpp"
#include "platform/llm/CPUBackend.hpp"

#include <cstdio>

namespace quillora::platform::llm {

CPUTokenStreamGenerator::CPUTokenStreamGenerator(std::shared_ptr<CPUBackend> backend,
                                                 std::filesystem::path directory,
                                                 std::string modelID)
    : backend_(std::move(backend)), directory_(std::move(directory)), modelID_(std::move(modelID)) {
}

// The token limit stays unset because generate() counts tokens itself, which lets it tell a capped
// run from a finished one and add the notice.
GenerateParameters CPUTokenStreamGenerator::parameters() {
    GenerateParameters p;
    p.maxTokens = std::nullopt;
    p.maxKVSize = std::nullopt;
    p.kvBits = std::nullopt;
    p.kvGroupSize = 64;
    p.quantizedKVStart = 0;
    p.temperature = 0.3f;
    p.topP = 1.0f;
    p.repetitionPenalty = std::nullopt;
    p.repetitionContextSize = 20;
    return p;
}

Stream<std::string> CPUTokenStreamGenerator::generate(const std::string& prompt) const {
    // Everything the run needs is captured by value, so the generator may be destroyed while the
    // stream is still running; the copied shared_ptr keeps the backend alive.
    return launchStream<std::string>([backend = backend_, directory = directory_,
                                      modelID = modelID_,
                                      prompt](StreamProducer<std::string>& out) {
        auto stop = out.stopToken();
        auto container = backend->container(directory, modelID);
        container->perform([&](ModelContext& model) {
            // A consumer that left while the model loaded or was busy needs no prompt prefill.
            if (stop.stop_requested()) return;
            auto input = model.prepareInput(prompt, nlohmann::json{{"enable_thinking", false}});
            if (stop.stop_requested()) return;

            auto detokenizer = model.makeDetokenizer();
            ThinkTagFilter filter;
            bool capped = false;
            auto result =
                model.generate(input, parameters(), [&](const std::vector<std::int32_t>& tokens) {
                    if (stop.stop_requested()) return GenerationStep::stop;
                    // The callback receives the whole list so far and appends only its last token,
                    // so it relies on being called once for each token.
                    if (!tokens.empty()) detokenizer->append(tokens.back());
                    if (auto text = detokenizer->next()) {
                        std::string visible = filter.feed(*text);
                        if (!visible.empty()) out.push(std::move(visible));
                    }
                    // Checked after decoding, so the text completed by token 4096 is still
                    // delivered before the run stops.
                    if (tokens.size() >= tokenCap) {
                        capped = true;
                        return GenerationStep::stop;
                    }
                    return GenerationStep::more;
                });

            // The filter may still hold text it could not yet judge; it must go out before the
            // truncation notice, which has to come last.
            std::string rest = filter.flush();
            if (!rest.empty()) out.push(std::move(rest));
            if (capped) {
                Log::engine().notice("CPU 生成触及 %ld token 上限，输出已截断", tokenCap);
                out.push(std::string(truncationNotice));
            }
            char rate[32];
            std::snprintf(rate, sizeof rate, "%.1f", result.tokensPerSecond);
            Log::engine().info("CPU 生成完成：%{public}s tok/s", std::string(rate));
        });
    });
}

} // namespace quillora::platform::llm
