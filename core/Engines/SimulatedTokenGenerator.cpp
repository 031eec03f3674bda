/*
 * Streams a prompt's own source text back in pieces, so that code expecting a model's output can
 * run without one. All the work happens inside generate, before the stream is returned.
 */
#include "core/Engines/SimulatedTokenGenerator.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/LLM/TranslationPrompt.hpp"

namespace quillora {

SimulatedTokenGenerator::SimulatedTokenGenerator(
    int chunkSize, std::function<std::string(const std::string&)> transform)
    : chunkSize_(chunkSize < 1 ? 1 : chunkSize), transform_(std::move(transform)) {}

std::vector<std::string> SimulatedTokenGenerator::chunk(const std::string& text, int size) {
    // Callers may use this directly, without the constructor's clamp; a size of 0 would keep the
    // loop below from ever advancing.
    if (size < 1) size = 1;
    std::vector<std::string> runs;
    auto characters = unicode::graphemes(text);
    for (std::size_t i = 0; i < characters.size(); i += static_cast<std::size_t>(size)) {
        std::string run;
        for (std::size_t j = i; j < characters.size() && j < i + static_cast<std::size_t>(size);
             ++j)
            run += characters[j];
        runs.push_back(std::move(run));
    }
    return runs;
}

Stream<std::string> SimulatedTokenGenerator::generate(const std::string& prompt) const {
    // A prompt from which no source can be extracted is replayed whole.
    std::string source = TranslationPrompt::extractSource(prompt).value_or(prompt);
    auto [producer, stream] = makeStream<std::string>();
    for (auto& piece : chunk(transform_(source), chunkSize_))
        producer.push(std::move(piece));
    producer.finish();
    return std::move(stream);
}

} // namespace quillora
