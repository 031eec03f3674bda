#include "core/Engines/TranslationRun.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Caching/TranslationInflight.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Metrics/TranslationMetrics.hpp"

namespace quillora {

TranslationRun::Services TranslationRun::Services::shared() {
    return {&TranslationCache::shared(), &TranslationInflight::shared(),
            &TranslationMetrics::shared(), &PromptContext::shared(), &Clock::system()};
}

TranslationRun::TranslationRun(Services services, TranslationRequest request, std::string engineID,
                               std::string label, bool isLocal, std::string metricText)
    : services_(services), request_(std::move(request)), engineID_(std::move(engineID)),
      label_(std::move(label)), isLocal_(isLocal),
      metricText_(metricText.empty() ? request_.text : std::move(metricText)),
      key_(request_.text, request_.sourceLanguage, request_.targetLanguage, engineID_,
           services_.promptContext ? services_.promptContext->version() : 0) {}

std::optional<TranslationRun::Outcome> TranslationRun::cached() const {
    if (!services_.cache) return std::nullopt;
    const Clock::WallTime startedAt = services_.clock->now();
    auto hit = services_.cache->entry(key_);
    if (!hit) return std::nullopt;
    // Recording only counts in memory (the defaults save later, off this thread): it is done
    // here, on whatever thread looked the hit up, with no thread of its own.
    record(true, true, startedAt, services_.clock->now());
    return Outcome{hit->text, hit->engineLabel, hit->isLocal, true};
}

TranslationRun::Outcome TranslationRun::run(const EnginePtr& engine, std::stop_token stop,
                                            const ChunkSink& sink, OneShot oneShot) const {
    // Only a caller that shows the pieces gets a stream; the others want the whole answer,
    // merged with an identical request already running.
    if (sink) {
        if (auto streaming = std::dynamic_pointer_cast<const StreamingTranslationEngine>(engine))
            return runStreaming(*streaming, stop, sink);
    }
    const Clock::WallTime startedAt = services_.clock->now();
    std::optional<Outcome> outcome;
    try {
        outcome = runOneShot(*engine, stop, oneShot);
    } catch (...) {
        if (!stop.stop_requested()) record(false, false, startedAt, std::nullopt);
        throw;
    }
    // A run its caller gave up on counts for nothing (its answer may still be cached).
    if (stop.stop_requested()) throw CancellationError{};
    record(false, true, startedAt, services_.clock->now());
    return std::move(*outcome);
}

TranslationRun::Outcome TranslationRun::runStreaming(const StreamingTranslationEngine& engine,
                                                     std::stop_token stop,
                                                     const ChunkSink& sink) const {
    const Clock::WallTime startedAt = services_.clock->now();
    std::optional<Clock::WallTime> firstOutput;
    std::string text;
    try {
        // Dropping the stream when this function leaves tells the engine to stop.
        auto stream = engine.translateStreaming(request_);
        while (auto chunk = stream.next(stop)) {
            if (chunk->empty()) continue;
            if (!firstOutput) firstOutput = services_.clock->now();
            text += *chunk;
            if (sink) sink(*chunk);
        }
        // A stream cut short by the stop is no translation: nothing of it is kept.
        if (stop.stop_requested()) throw CancellationError{};
        // A stream that ended without text is a failure, never a finished translation.
        if (unicode::isBlank(text)) throw CloudEngineError::emptyResponse();
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        if (!stop.stop_requested()) record(false, false, startedAt, std::nullopt);
        throw;
    }
    if (services_.cache) services_.cache->store({text, label_, isLocal_}, key_);
    record(false, true, startedAt, firstOutput);
    return {std::move(text), label_, isLocal_, false};
}

TranslationRun::Outcome TranslationRun::runOneShot(const TranslationEngine& engine,
                                                   std::stop_token stop, OneShot mode) const {
    const bool merged = mode == OneShot::mergedWithRunning && services_.inflight;
    // Merged with an identical request already running; only the first caller's operation
    // calls the engine and fills the cache, even when its own caller was cancelled.
    auto operation = [&]() -> TranslationResult {
        TranslationResult result = engine.translate(request_, merged ? std::stop_token{} : stop);
        if (unicode::isBlank(result.text)) throw CloudEngineError::emptyResponse();
        // Under the engine's own name, not the run's label: an action's name belongs to the
        // run that shows it, and a later identical request answered from the cache names the
        // engine alone.
        if (services_.cache)
            services_.cache->store({result.text, engine.displayName(), isLocal_}, key_);
        return result;
    };
    TranslationResult result = merged ? services_.inflight->run(key_, operation) : operation();
    return {std::move(result.text), label_, isLocal_, false};
}

TranslationRun::Outcome
TranslationRun::runWith(const std::function<std::string(std::stop_token)>& work,
                        std::stop_token stop) const {
    const Clock::WallTime startedAt = services_.clock->now();
    std::string text;
    try {
        text = work(stop);
        if (stop.stop_requested()) throw CancellationError{};
        if (unicode::isBlank(text)) throw CloudEngineError::emptyResponse();
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        record(false, false, startedAt, std::nullopt);
        throw;
    }
    if (services_.cache) services_.cache->store({text, label_, isLocal_}, key_);
    record(false, true, startedAt, services_.clock->now());
    return {std::move(text), label_, isLocal_, false};
}

void TranslationRun::record(bool cacheHit, bool success, Clock::WallTime startedAt,
                            std::optional<Clock::WallTime> firstOutputAt) const {
    if (!services_.metrics) return;
    services_.metrics->record(engineID_, isLocal_, cacheHit, success,
                              static_cast<std::int64_t>(unicode::graphemeCount(metricText_)),
                              startedAt, firstOutputAt);
}

} // namespace quillora
