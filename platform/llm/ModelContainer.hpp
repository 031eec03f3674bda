#pragma once

#include "core/Errors/DomainError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora::platform::llm {

// A model folder that cannot be loaded: missing or damaged files, a lying safetensors header,
// an unsupported architecture. The message is user-facing Chinese.
class ModelLoadError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.ModelLoad";

    explicit ModelLoadError(std::string message)
        : DomainError(errorDomain, 0, std::move(message)) {}
};

// Sampling and cache settings of one generation. Absent values mean "not set".
struct GenerateParameters {
    std::optional<int> maxTokens;
    std::optional<int> maxKVSize;
    std::optional<int> kvBits;
    int kvGroupSize = 64;
    int quantizedKVStart = 0;
    float temperature = 0.6f;
    float topP = 1.0f;
    std::optional<float> repetitionPenalty;
    int repetitionContextSize = 20;
    // Seeds the sampler; equal seeds give equal output for equal input.
    std::uint64_t seed = 0;
};

enum class GenerationStep { more, stop };

struct GenerateResult {
    std::size_t promptTokenCount = 0;
    std::size_t generatedTokenCount = 0;
    double promptTokensPerSecond = 0;
    double tokensPerSecond = 0;
};

// Turns generated token ids into text one token at a time; never returns half a UTF-8
// character (the bytes wait for the rest of the character).
class TextDetokenizer {
public:
    virtual ~TextDetokenizer() = default;
    virtual void append(std::int32_t token) = 0;
    // The text decoded since the last call, if any.
    virtual std::optional<std::string> next() = 0;
};

// One loaded model: weights, tokenizer, chat template. Used only inside
// ModelContainer::perform, one body at a time.
class ModelContext {
public:
    virtual ~ModelContext() = default;
    // The chat prompt of a single user message rendered by the folder's own template with the
    // extra template variables (e.g. {"enable_thinking": false}), then tokenised.
    virtual std::vector<std::int32_t> prepareInput(const std::string& prompt,
                                                   const nlohmann::json& templateContext) = 0;
    virtual std::unique_ptr<TextDetokenizer> makeDetokenizer() const = 0;
    // Generates after the prepared input until an end-of-sequence token, maxTokens, or
    // onToken answering stop. onToken receives every token generated so far (the end token
    // excluded) after each new one.
    virtual GenerateResult
    generate(const std::vector<std::int32_t>& input, const GenerateParameters& parameters,
             const std::function<GenerationStep(const std::vector<std::int32_t>&)>& onToken) = 0;
};

// Exclusive use of one loaded model: a second body waits until the first has returned.
class ModelContainer {
public:
    explicit ModelContainer(std::unique_ptr<ModelContext> context) : context_(std::move(context)) {}

    template <class Body> decltype(auto) perform(Body&& body) {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)(*context_);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<ModelContext> context_;
};

// Loads a downloaded model folder (config.json, model*.safetensors, tokenizer files).
// Throws ModelLoadError. Reads only local files.
using ModelContainerLoader =
    std::function<std::shared_ptr<ModelContainer>(const std::filesystem::path& folder)>;

} // namespace quillora::platform::llm
