// Threads: one coordinator thread per run starts the workers and joins them, then ends the
// event stream. Why this cannot deadlock or lose a wake-up:
// - The only locks are the scheduler's mutex (held for one index increment or one flag
//   change, never while calling out) and the stream's own mutex (held only inside push and
//   next). No thread holds one while taking the other, so there is no lock order to break.
// - Workers never wait for each other or for the consumer: the stream's buffer is unbounded,
//   so push never blocks, and an engine call is the only long wait.
// - Cancellation is the stream's stop source. It is passed to every engine call, which
//   returns early; a worker checks it before taking the next segment, and the scheduler hands
//   out nothing once aborted. So every worker returns, the coordinator's joins all end, and the
//   stream finishes; the consumer waits on the stream's condition variable with a predicate
//   over the buffer and the end flag, both changed under its mutex, so no wake-up is lost.
// - No worker runs on a shared pool, so no pool thread waits for work queued behind it.
#include "core/Reader/SegmentedTranslation.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Errors/ErrorCast.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace quillora {
namespace {

using Event = SegmentTranslationEvent;

// Hands out segment indices in order until all are taken or the run is aborted.
class Scheduler {
public:
    explicit Scheduler(std::size_t count) : count_(count) {}

    std::optional<std::size_t> next() {
        std::lock_guard lock(mutex_);
        if (aborted_ || nextIndex_ >= count_) return std::nullopt;
        return nextIndex_++;
    }
    // True only for the call that aborted the run.
    bool abort() {
        std::lock_guard lock(mutex_);
        if (aborted_) return false;
        aborted_ = true;
        return true;
    }

private:
    std::mutex mutex_;
    std::size_t nextIndex_ = 0;
    const std::size_t count_;
    bool aborted_ = false;
};

bool isPrivacyRefusal(const std::exception_ptr& error) {
    const auto domain = errorAs<DomainError>(error);
    return domain && domain->domain() == PrivacyGuard::errorDomain;
}

struct Run {
    SegmentedTranslation::Options options;
    Scheduler scheduler;
    std::shared_ptr<StreamProducer<Event>> producer;

    Run(SegmentedTranslation::Options o, std::shared_ptr<StreamProducer<Event>> p)
        : options(std::move(o)), scheduler(options.segments.size()), producer(std::move(p)) {}

    void work() {
        const std::stop_token stop = producer->stopToken();
        while (!stop.stop_requested()) {
            auto index = scheduler.next();
            if (!index) return;
            translateOne(options.segments[*index], stop);
        }
    }

    void translateOne(const ReaderSegment& segment, const std::stop_token& stop) {
        const std::int64_t id = segment.id;
        if (!segment.needsTranslation()) {
            producer->push(Event::skipped(id));
            return;
        }
        std::string text = unicode::trimmed(segment.text);
        if (text.empty()) {
            producer->push(Event::skipped(id));
            return;
        }
        const EnginePtr& engine = options.engine;
        const TranslationRun run(
            options.services,
            {std::move(text), options.sourceLanguage, options.targetLanguage, std::nullopt},
            engine->id(), engine->displayName(), engine->isLocal(), segment.text);
        if (!options.bypassCacheForIDs.contains(id)) {
            if (auto hit = run.cached()) {
                producer->push(Event::finished(id, std::move(hit->text), true));
                return;
            }
        }
        producer->push(Event::started(id));
        try {
            auto outcome = run.run(
                engine, stop,
                [&](const std::string& chunk) { producer->push(Event::delta(id, chunk)); },
                TranslationRun::OneShot::ownCall);
            producer->push(Event::finished(id, std::move(outcome.text), false));
        } catch (const CancellationError&) {
            // Cancelled runs report nothing more.
        } catch (...) {
            if (stop.stop_requested()) return;
            fail(id, std::current_exception());
        }
    }

    void fail(std::int64_t id, const std::exception_ptr& error) {
        const std::string message = SegmentedTranslation::friendlyMessage(error);
        const auto kind = SegmentedTranslation::fatalKind(error);
        if (!kind) {
            producer->push(Event::failed(id, message, true));
            return;
        }
        producer->push(Event::failed(id, message, false));
        if (scheduler.abort())
            producer->push(
                Event::aborted(message, *kind == SegmentedTranslation::FatalKind::configuration));
    }
};

} // namespace

Stream<SegmentTranslationEvent> SegmentedTranslation::run(Options options) {
    auto [producer, stream] = makeStream<Event>();
    auto run = std::make_shared<Run>(std::move(options),
                                     std::make_shared<StreamProducer<Event>>(std::move(producer)));
    const bool started = BackgroundThreads::start([run] {
        const std::size_t count = run->options.segments.size();
        const std::size_t workers = std::max<std::size_t>(
            1, std::min<std::size_t>(
                   count, static_cast<std::size_t>(std::max(1, run->options.maxConcurrency))));
        {
            std::vector<std::jthread> threads;
            threads.reserve(workers);
            for (std::size_t i = 0; i < workers; ++i)
                threads.emplace_back([run] { run->work(); });
        }
        run->producer->finish();
    });
    if (!started) {
        // Said like any other failure that stops the whole run.
        run->producer->push(Event::aborted(BackgroundThreads::startFailureMessage, false));
        run->producer->finish();
    }
    return std::move(stream);
}

std::string SegmentedTranslation::friendlyMessage(const std::exception_ptr& error) {
    if (const auto cloud = errorAs<CloudEngineError>(error)) {
        // The empty-answer rule of the translation path says it with this error.
        if (cloud->kind() == CloudEngineError::Kind::emptyResponse) return emptyResultMessage;
        return cloud->message();
    }
    if (isPrivacyRefusal(error)) return privacyRefusalMessage;
    return FriendlyErrors::message(error);
}

std::optional<SegmentedTranslation::FatalKind>
SegmentedTranslation::fatalKind(const std::exception_ptr& error) {
    if (const auto cloud = errorAs<CloudEngineError>(error)) {
        switch (cloud->kind()) {
        case CloudEngineError::Kind::missingKey:
        case CloudEngineError::Kind::badURL:
            return FatalKind::configuration;
        case CloudEngineError::Kind::http:
            if (cloud->status() == 401 || cloud->status() == 403) return FatalKind::configuration;
            return std::nullopt;
        case CloudEngineError::Kind::consentDenied:
            return FatalKind::consent;
        case CloudEngineError::Kind::privacyBlocked:
            return FatalKind::privacy;
        case CloudEngineError::Kind::emptyResponse:
            return std::nullopt;
        }
    }
    if (isPrivacyRefusal(error)) return FatalKind::privacy;
    // Every further segment would wait for the same keyring.
    if (errorAs<SecretStoreError>(error)) return FatalKind::keyring;
    return std::nullopt;
}

} // namespace quillora
