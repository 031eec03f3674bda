#pragma once

#include "core/Base/Stream.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Engines/TranslationRun.hpp"
#include "core/Reader/ReaderSegment.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillora {

// One progress report of a segmented run. Every type but `aborted` names its segment by id.
struct SegmentTranslationEvent {
    enum class Type {
        started,  // missed (or bypassed) the cache; the request is being sent
        delta,    // `text` is one new piece of output, not the text so far
        finished, // `text` is the translation; `cacheHit` when it came from the cache
        failed,   // `text` is the user's message; `canRetry` false only for fatal failures
        skipped,  // code, or blank text: nothing to translate
        aborted,  // the run stops after a fatal failure (at most once); `text` is the message
    };

    Type type = Type::started;
    std::int64_t id = 0;
    std::string text;
    bool cacheHit = false;
    bool canRetry = false;
    // For `aborted`: the user must fix the engine's settings (credentials, address).
    bool needsConfiguration = false;

    static SegmentTranslationEvent started(std::int64_t id) { return {Type::started, id, {}}; }
    static SegmentTranslationEvent delta(std::int64_t id, std::string text) {
        return {Type::delta, id, std::move(text)};
    }
    static SegmentTranslationEvent finished(std::int64_t id, std::string text, bool cacheHit) {
        return {Type::finished, id, std::move(text), cacheHit};
    }
    static SegmentTranslationEvent failed(std::int64_t id, std::string message, bool canRetry) {
        return {Type::failed, id, std::move(message), false, canRetry};
    }
    static SegmentTranslationEvent skipped(std::int64_t id) { return {Type::skipped, id, {}}; }
    static SegmentTranslationEvent aborted(std::string message, bool needsConfiguration) {
        return {Type::aborted, 0, std::move(message), false, false, needsConfiguration};
    }

    bool operator==(const SegmentTranslationEvent&) const = default;
};

// Translates a document's segments with one engine through a bounded number of workers that
// take segments in document order, answers from the translation cache where it can, streams
// the pieces of streaming engines, and stops handing out work after the first fatal failure
// (credentials, a keyring that could not give them, an endpoint address, consent, privacy
// mode). Each segment goes through
// TranslationRun, so the cache, the empty-answer rule and the metrics are the same as
// everywhere else; nothing is merged with other callers' requests, so that cancelling the
// run reaches every engine call in flight.
class SegmentedTranslation {
public:
    enum class FatalKind { configuration, keyring, consent, privacy };

    struct Options {
        // In document order.
        std::vector<ReaderSegment> segments;
        // May be "auto".
        std::string sourceLanguage;
        std::string targetLanguage;
        EnginePtr engine;
        // Workers at most; below 1 means 1. The reader gives 1 for a local engine, 3 otherwise.
        int maxConcurrency = 1;
        // Looked up nowhere, translated afresh; their results are still cached.
        std::set<std::int64_t> bypassCacheForIDs;
        // Each call is the run's own, never merged with another caller's, so that the run's
        // stop reaches it.
        TranslationRun::Services services;
    };

    // Returns at once with the events; the work starts at once. Dropping or cancelling the
    // stream stops the run: engine calls in flight are cancelled, nothing further is sent,
    // cached or reported, and the stream ends once every worker has returned.
    static Stream<SegmentTranslationEvent> run(Options options);

    // The message shown for a failure.
    static std::string friendlyMessage(const std::exception_ptr& error);
    // Whether a failure ends the run, and why.
    static std::optional<FatalKind> fatalKind(const std::exception_ptr& error);

    static constexpr const char* emptyResultMessage = "引擎返回了空结果";
    static constexpr const char* privacyRefusalMessage = "隐私模式已开启，云端请求已被拦截";
};

} // namespace quillora
