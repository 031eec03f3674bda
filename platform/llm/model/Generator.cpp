/*
 * Runs a whole generation: it feeds the prompt to the predictor in chunks, then repeats penalty,
 * sampling, stop checks and a one-token append. A single logits buffer links the steps: append
 * overwrites it, penalise edits it in place and the sampler reads it. Prefill and generation are
 * timed separately for the two rates in the result.
 */
#include "platform/llm/model/Generator.hpp"

#include "platform/llm/model/Sampler.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace quillora::platform::llm {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Tokens seen recently are made less likely: positive logits divided by the penalty, negative
// ones multiplied.
void penalise(std::vector<float>& logits, std::span<const std::int32_t> prompt,
              const std::vector<std::int32_t>& generated, float penalty, int contextSize) {
    // Filled newest first, from the generated tokens and then from the end of the prompt. With
    // contextSize 64 and 10 generated tokens, the last 54 prompt tokens complete the window.
    std::vector<std::int32_t> recent;
    for (auto it = generated.rbegin();
         it != generated.rend() && static_cast<int>(recent.size()) < contextSize; ++it)
        recent.push_back(*it);
    for (auto it = prompt.rbegin();
         it != prompt.rend() && static_cast<int>(recent.size()) < contextSize; ++it)
        recent.push_back(*it);
    // Sorting brings equal ids together for unique, so a token seen five times in the window is
    // penalised once, not five times.
    std::sort(recent.begin(), recent.end());
    recent.erase(std::unique(recent.begin(), recent.end()), recent.end());
    for (auto id : recent) {
        if (id < 0 || static_cast<std::size_t>(id) >= logits.size()) continue;
        float& l = logits[id];
        // The sign matters because dividing a negative logit would raise it. With a penalty of
        // 1.25, 2.0 becomes 1.6 and -2.0 becomes -2.5, both less likely.
        l = l < 0 ? l * penalty : l / penalty;
    }
}

} // namespace

Generator::Generator(TokenPredictor& predictor, std::vector<std::int32_t> stopTokens,
                     int samplableVocab)
    : predictor_(predictor), stopTokens_(std::move(stopTokens)),
      samplableVocab_(std::clamp(samplableVocab, 1, predictor.vocabRows())) {}

GenerateResult Generator::generate(
    std::span<const std::int32_t> input, const GenerateParameters& parameters,
    const std::function<GenerationStep(const std::vector<std::int32_t>&)>& onToken) {
    if (input.empty()) throw std::invalid_argument("generation needs at least one input token");
    GenerateResult result;
    result.promptTokenCount = input.size();

    const int vocab = predictor_.vocabRows();
    std::vector<float> logits(static_cast<std::size_t>(vocab));
    // Created once per call, so one seed covers the whole sequence of draws.
    Sampler sampler(parameters.temperature, parameters.topP, parameters.seed);

    const auto prefillStart = Clock::now();
    predictor_.reset();
    // A prompt of 1200 tokens with chunks of 512 goes in as 512, 512 and 176. Each append
    // overwrites logits, so what remains afterwards follows the last prompt token.
    for (std::size_t begin = 0; begin < input.size();
         begin += static_cast<std::size_t>(prefillChunk)) {
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(prefillChunk), input.size() - begin);
        predictor_.append(input.subspan(begin, count), logits.data());
    }
    const auto generateStart = Clock::now();
    const double prefillSeconds = seconds(prefillStart, generateStart);
    if (prefillSeconds > 0)
        result.promptTokensPerSecond = static_cast<double>(input.size()) / prefillSeconds;

    std::vector<std::int32_t> generated;
    // An unset maxTokens means no limit. A limit of 0 skips the loop, though the prompt has
    // already been run.
    const auto limitReached = [&] {
        return parameters.maxTokens && static_cast<int>(generated.size()) >= *parameters.maxTokens;
    };
    while (!limitReached()) {
        if (parameters.repetitionPenalty && *parameters.repetitionPenalty != 1.0f &&
            parameters.repetitionContextSize > 0)
            penalise(logits, input, generated, *parameters.repetitionPenalty,
                     parameters.repetitionContextSize);
        // The penalty does not compound over steps, because append writes fresh logits before the
        // next draw.
        const std::int32_t token =
            sampler.sample(std::span<const float>(logits.data(), samplableVocab_));
        // Tested before the push, so a stop token is neither counted nor passed to onToken. A
        // token on which onToken answers stop does stay counted.
        if (std::find(stopTokens_.begin(), stopTokens_.end(), token) != stopTokens_.end()) break;
        generated.push_back(token);
        if (onToken && onToken(generated) == GenerationStep::stop) break;
        // Leaves before the append, saving a forward pass whose logits nobody would sample.
        if (limitReached()) break;
        const std::int32_t next[1] = {token};
        predictor_.append(next, logits.data());
    }

    const double generateSeconds = seconds(generateStart, Clock::now());
    result.generatedTokenCount = generated.size();
    if (generateSeconds > 0)
        result.tokensPerSecond = static_cast<double>(generated.size()) / generateSeconds;
    return result;
}

} // namespace quillora::platform::llm
