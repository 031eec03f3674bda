#pragma once

#include "core/Base/Cancellation.hpp"
#include "core/Base/Stream.hpp"
#include "core/Engines/TranslationEngine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

// What a scripted engine does with one request: the chunks of its answer (one for a one-shot
// engine), or an error to throw.
struct ScriptedReply {
    std::vector<std::string> chunks;
    std::exception_ptr error;

    static ScriptedReply text(std::string text) { return {{std::move(text)}, nullptr}; }
    static ScriptedReply pieces(std::vector<std::string> chunks) {
        return {std::move(chunks), nullptr};
    }
    template <class E> static ScriptedReply failure(E error) {
        return {{}, std::make_exception_ptr(std::move(error))};
    }
};

// The bookkeeping shared by the scripted engines: which texts were asked for, in order, how
// many calls ran at once at most, and a hold that keeps calls waiting until released (or
// until their stop is requested, which they then report as cancellation).
class EngineScript {
public:
    using Responder = std::function<ScriptedReply(const TranslationRequest&)>;

    explicit EngineScript(Responder responder) : responder_(std::move(responder)) {}

    // Calls wait in answer() until release() while held.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    int maxConcurrent() const { return maxConcurrent_; }
    int cancelledCalls() const { return cancelled_; }
    // Waits (real time) until `count` calls have arrived.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return texts_.size() >= count; });
    }

    ScriptedReply answer(const TranslationRequest& request, std::stop_token stop) {
        const int now = ++running_;
        int seen = maxConcurrent_;
        while (now > seen && !maxConcurrent_.compare_exchange_weak(seen, now)) {
        }
        {
            std::unique_lock lock(mutex_);
            texts_.push_back(request.text);
            changed_.notify_all();
            changed_.wait(lock, stop, [&] { return !held_; });
        }
        --running_;
        if (stop.stop_requested()) {
            ++cancelled_;
            throw CancellationError{};
        }
        return responder_(request);
    }

private:
    Responder responder_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    bool held_ = false;
    std::vector<std::string> texts_;
    std::atomic<int> running_{0};
    std::atomic<int> maxConcurrent_{0};
    std::atomic<int> cancelled_{0};
};

// A one-shot engine that answers with its script's chunks joined.
class ScriptedEngine : public TranslationEngine {
public:
    ScriptedEngine(std::shared_ptr<EngineScript> script, std::string id = "cloud.fake",
                   std::string name = "测试引擎", bool local = false)
        : script_(std::move(script)), id_(std::move(id)), name_(std::move(name)), local_(local) {}

    std::string id() const override { return id_; }
    std::string displayName() const override { return name_; }
    bool isLocal() const override { return local_; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(name_); }
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop) const override {
        ScriptedReply reply = script_->answer(request, stop);
        if (reply.error) std::rethrow_exception(reply.error);
        std::string text;
        for (const auto& chunk : reply.chunks)
            text += chunk;
        return {text, id_, processingPath(), 0};
    }

protected:
    std::shared_ptr<EngineScript> script_;
    std::string id_;
    std::string name_;
    bool local_;
};

// The same script delivered piece by piece.
class ScriptedStreamingEngine final : public StreamingTranslationEngine {
public:
    ScriptedStreamingEngine(std::shared_ptr<EngineScript> script, std::string id = "cloud.stream",
                            std::string name = "流式测试引擎")
        : oneShot_(script, id, name), script_(std::move(script)) {}

    std::string id() const override { return oneShot_.id(); }
    std::string displayName() const override { return oneShot_.displayName(); }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return oneShot_.processingPath(); }
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop) const override {
        return oneShot_.translate(request, stop);
    }
    Stream<std::string> translateStreaming(const TranslationRequest& request) const override {
        return launchStream<std::string>(
            [script = script_, request](StreamProducer<std::string>& producer) {
                ScriptedReply reply = script->answer(request, producer.stopToken());
                for (const auto& chunk : reply.chunks)
                    if (!producer.push(chunk)) return;
                if (reply.error) std::rethrow_exception(reply.error);
            });
    }

private:
    ScriptedEngine oneShot_;
    std::shared_ptr<EngineScript> script_;
};

} // namespace quillora::test
