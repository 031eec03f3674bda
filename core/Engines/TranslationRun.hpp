#pragma once

#include "core/Base/Clock.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Models/TranslationRequest.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora {

class PromptContext;
class TranslationInflight;
class TranslationMetrics;

// The one way every frontend (the result card, the main window's slots, the bus method, the
// smoke modes) translates a request with an engine: the cache look-up, the engine call
// (streamed when the engine streams, else merged with an identical request already running),
// the rule that an empty answer is a failure, the cache store and the metric. Deciding it
// here means "a cached answer", "an empty answer" or an engine label can never mean two
// things in two frontends.
//
// A run is a value: cheap to copy, safe to use from any thread. The services are borrowed and
// must outlive it (the process-wide instances do).
class TranslationRun {
public:
    struct Services {
        TranslationCache* cache = nullptr;
        TranslationInflight* inflight = nullptr;
        TranslationMetrics* metrics = nullptr; // may be null: nothing is recorded
        PromptContext* promptContext = nullptr;
        Clock* clock = nullptr;
        // The process-wide instances and the system clock.
        static Services shared();
    };

    struct Outcome {
        std::string text;
        std::string engineLabel;
        bool isLocal = false;
        bool fromCache = false;
    };
    // Receives each streamed piece, on the thread that runs the engine.
    using ChunkSink = std::function<void(const std::string& chunk)>;
    // How a one-shot call runs: merged with an identical request already running (the stop
    // then only releases this caller; the shared call runs to its end for the others), or as
    // a call of its own that the stop reaches (a consent question still open ends with it).
    enum class OneShot { mergedWithRunning, ownCall };

    // `engineID` keys the cache and the metric; `label` is what the result is shown and
    // cached under; `metricText` is the text whose length the metric counts (the request's
    // text when empty).
    TranslationRun(Services services, TranslationRequest request, std::string engineID,
                   std::string label, bool isLocal, std::string metricText = {});

    const TranslationCache::Key& key() const { return key_; }
    const TranslationRequest& request() const { return request_; }

    // A finished translation of the same request, if one is cached; a hit is recorded on the
    // calling thread (recording never waits on the disk). Any thread.
    std::optional<Outcome> cached() const;

    // Runs `engine` on the calling thread (blocking). With a `sink`, a streaming engine hands
    // it its pieces as they come; without one every engine answers in one piece, merged with
    // an identical request already running. A blank answer throws CloudEngineError::emptyResponse;
    // a stop request throws CancellationError and stores nothing. A success is cached and recorded,
    // a failure recorded, and the engine's error passes on unchanged.
    Outcome run(const EnginePtr& engine, std::stop_token stop = {}, const ChunkSink& sink = {},
                OneShot oneShot = OneShot::mergedWithRunning) const;

    // The same rules around work of the caller's own that answers the whole text (the
    // on-device translator).
    Outcome runWith(const std::function<std::string(std::stop_token)>& work,
                    std::stop_token stop = {}) const;

private:
    Outcome runStreaming(const StreamingTranslationEngine& engine, std::stop_token stop,
                         const ChunkSink& sink) const;
    Outcome runOneShot(const TranslationEngine& engine, std::stop_token stop, OneShot mode) const;
    void record(bool cacheHit, bool success, Clock::WallTime startedAt,
                std::optional<Clock::WallTime> firstOutputAt) const;

    Services services_;
    TranslationRequest request_;
    std::string engineID_;
    std::string label_;
    bool isLocal_;
    std::string metricText_;
    TranslationCache::Key key_;
};

} // namespace quillora
