#pragma once

#include "core/Logging/Log.hpp"

#include "app/UI/TranslationResultView/EngineDrivenRun.hpp"
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Clock.hpp"
#include "core/Config/UserDefaults.hpp"
#include "platform/translation/ApertiumTranslator.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Shared helpers of the view-model tests: private shared objects over a hand-driven clock, a
// recorder of everything a view model publishes, and small engines whose timing a test holds.
namespace quillora::test {

using app::EngineDrivenRun;
using app::TranslationViewModel;
using Status = TranslationViewModel::Status;
using Mode = TranslationViewModel::Mode;
using namespace std::chrono_literals;

// Spins the event loop until `done()` holds or `timeout` passes; true when it holds.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Lets every background thread end and delivers what they queued: after this, a cancelled
// run has had every chance to publish.
inline void settle() {
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(waitFor([] { return BackgroundThreads::running() == 0; }));
        QCoreApplication::processEvents();
    }
}

inline std::string describe(const Status& status) {
    switch (status.kind) {
    case Status::Kind::translating:
        return "translating";
    case Status::Kind::done:
        return "done";
    case Status::Kind::failed:
        return "failed: " + status.message;
    }
    return "?";
}

// Everything one view model published, in order.
struct Published {
    struct Finished {
        std::string text;
        std::string engineID;
        std::string label;
        bool isLocal = false;
        std::string statusAtCall;
        bool operator==(const Finished&) const = default;
    };
    std::vector<std::string> statuses;
    std::vector<std::string> texts;
    std::vector<Finished> finished;

    void watch(TranslationViewModel& vm) {
        QObject::connect(&vm, &TranslationViewModel::statusChanged, &vm,
                         [this, &vm] { statuses.push_back(describe(vm.status())); });
        QObject::connect(&vm, &TranslationViewModel::targetTextChanged, &vm,
                         [this, &vm] { texts.push_back(vm.targetText()); });
        vm.setOnFinished([this, &vm](const std::string& text, const std::string& engineID,
                                     const std::string& label, bool isLocal) {
            finished.push_back({text, engineID, label, isLocal, describe(vm.status())});
        });
    }
    bool ended(const TranslationViewModel& vm) const {
        return vm.status().kind != Status::Kind::translating;
    }
};

// A one-shot engine answering through `answer`, optionally held at a gate first.
class FakeEngine final : public TranslationEngine {
public:
    using Answer = std::function<TranslationResult(const TranslationRequest&)>;
    FakeEngine(std::string id, std::string name, bool isLocal, Answer answer)
        : id_(std::move(id)), name_(std::move(name)), isLocal_(isLocal),
          answer_(std::move(answer)) {}

    static std::shared_ptr<FakeEngine> answering(std::string id, std::string name, std::string text,
                                                 bool isLocal = false) {
        return std::make_shared<FakeEngine>(
            std::move(id), std::move(name), isLocal, [text](const TranslationRequest&) {
                return TranslationResult{text, "", ProcessingPath::localFast(), 0};
            });
    }
    template <class E>
    static std::shared_ptr<FakeEngine> failing(std::string id, std::string name, E error,
                                               bool isLocal = false) {
        return std::make_shared<FakeEngine>(
            std::move(id), std::move(name), isLocal,
            [error](const TranslationRequest&) -> TranslationResult { throw error; });
    }

    std::string id() const override { return id_; }
    std::string displayName() const override { return name_; }
    bool isLocal() const override { return isLocal_; }
    ProcessingPath processingPath() const override {
        return isLocal_ ? ProcessingPath::localLLM() : ProcessingPath::cloud(name_);
    }
    TranslationResult translate(const TranslationRequest& request, std::stop_token) const override {
        ++calls_;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (gate_) gate_->waitOpen(10s);
        return answer_(request);
    }

    void holdAt(std::shared_ptr<Gate> gate) { gate_ = std::move(gate); }
    int calls() const { return calls_; }
    std::vector<TranslationRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::string id_, name_;
    bool isLocal_;
    Answer answer_;
    std::shared_ptr<Gate> gate_;
    mutable std::atomic<int> calls_{0};
    mutable std::mutex mutex_;
    mutable std::vector<TranslationRequest> requests_;
};

// A streaming engine whose chunks the test pushes by hand, one stream per call.
class HandFedStreamingEngine final : public StreamingTranslationEngine {
public:
    HandFedStreamingEngine(std::string id, std::string name, bool isLocal = false)
        : id_(std::move(id)), name_(std::move(name)), isLocal_(isLocal) {}

    std::string id() const override { return id_; }
    std::string displayName() const override { return name_; }
    bool isLocal() const override { return isLocal_; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(name_); }
    TranslationResult translate(const TranslationRequest&, std::stop_token) const override {
        ADD_FAILURE() << "a streaming engine is read as a stream";
        return {};
    }
    Stream<std::string> translateStreaming(const TranslationRequest&) const override {
        auto [producer, stream] = makeStream<std::string>();
        std::lock_guard lock(mutex_);
        producers_.push_back(std::make_shared<StreamProducer<std::string>>(std::move(producer)));
        return std::move(stream);
    }

    // The producer of the n-th stream, once it was asked for.
    std::shared_ptr<StreamProducer<std::string>> producer(std::size_t n) {
        std::shared_ptr<StreamProducer<std::string>> found;
        waitFor([&] {
            std::lock_guard lock(mutex_);
            if (producers_.size() > n) found = producers_[n];
            return found != nullptr;
        });
        return found;
    }

private:
    std::string id_, name_;
    bool isLocal_;
    mutable std::mutex mutex_;
    mutable std::vector<std::shared_ptr<StreamProducer<std::string>>> producers_;
};

// The real on-device translator, one for the test process. Its English–Spanish pipelines
// are started here, once, so that their warm-up (seconds on a loaded machine) never counts
// against a test's wait.
inline std::shared_ptr<SystemTranslator> sharedApertium() {
    static auto translator = [] {
        auto t = std::make_shared<platform::ApertiumTranslator>();
        t->prepare("en", "es", {});
        t->prepare("es", "en", {});
        return t;
    }();
    return translator;
}

// Private shared objects for one test, so that no cache entry or metric leaks between tests.
class TranslationRunFixture : public DisplayTestSuite {
protected:
    static void SetUpTestSuite() {
        DisplayTestSuite::SetUpTestSuite();
        sharedApertium();
    }

    void TearDown() override {
        // Background work of the runs (engine calls, metrics) still refers to these objects.
        EXPECT_TRUE(BackgroundThreads::waitForAll(5s));
        QCoreApplication::processEvents();
    }

    app::TranslationRunServices services() {
        return {&cache, &inflight, &metrics, &context, &prompter, &clock, translator};
    }
    std::unique_ptr<TranslationViewModel> viewModel(std::string text, Mode mode,
                                                    std::string source = "en",
                                                    std::string target = "zh-Hans") {
        return std::make_unique<TranslationViewModel>(
            std::move(text), std::move(source), std::move(target), std::move(mode), services());
    }
    // The metrics are recorded off the interface thread; waits for `count` of them.
    std::vector<TranslationMetricEvent> metricEvents(std::size_t count) {
        EXPECT_TRUE(waitFor([&] { return metrics.recentEvents().size() >= count; }))
            << "metrics recorded: " << metrics.recentEvents().size();
        settle();
        return metrics.recentEvents();
    }

    TempDir dir{"translation-run"};
    UserDefaults defaults{dir.path() / "defaults.json"};
    ManualClock clock;
    TranslationCache cache{64};
    TranslationInflight inflight;
    TranslationMetrics metrics{defaults, clock};
    PromptContext context;
    SystemLanguagePackPrompter prompter{defaults};
    std::shared_ptr<SystemTranslator> translator;
};

} // namespace quillora::test
