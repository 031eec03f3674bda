#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Engines/CloudEngineError.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// A cloud-like engine that counts its uses and streams a fixed script.
class CountingEngine : public StreamingTranslationEngine {
public:
    explicit CountingEngine(std::vector<std::string> chunks = {"a", "b"}, bool failAtEnd = false)
        : chunks_(std::move(chunks)), failAtEnd_(failAtEnd) {}
    std::string id() const override { return "cloud.test"; }
    std::string displayName() const override { return "测试云"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud("测试云"); }
    TranslationResult translate(const TranslationRequest& r, std::stop_token) const override {
        ++calls;
        return {"t:" + r.text, id(), processingPath(), 0};
    }
    Stream<std::string> translateStreaming(const TranslationRequest&) const override {
        ++calls;
        auto [producer, stream] = makeStream<std::string>();
        for (const auto& c : chunks_)
            producer.push(c);
        if (failAtEnd_)
            producer.fail(CloudEngineError::http(502));
        else
            producer.finish();
        return std::move(stream);
    }
    mutable std::atomic<int> calls{0};

private:
    std::vector<std::string> chunks_;
    bool failAtEnd_;
};

class OneShotEngine : public TranslationEngine {
public:
    std::string id() const override { return "cloud.plain"; }
    std::string displayName() const override { return "plain"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud("plain"); }
    TranslationResult translate(const TranslationRequest& r, std::stop_token) const override {
        return {r.text, id(), processingPath(), 0};
    }
};

const TranslationRequest req{"hello", "auto", "zh-Hans", std::nullopt};

} // namespace

TEST(ConsentGatedEngine, aRefusalNeverReachesTheWrappedEngine) {
    auto inner = std::make_shared<CountingEngine>();
    std::vector<std::string> asked;
    auto gated = CloudConsentGating::gate(inner, [&](const std::string& name, std::stop_token) {
        asked.push_back(name);
        return false;
    });
    EXPECT_THROW(
        {
            try {
                gated->translate(req);
            } catch (const CloudEngineError& e) {
                EXPECT_EQ(e, CloudEngineError::consentDenied());
                throw;
            }
        },
        CloudEngineError);
    auto streaming = std::dynamic_pointer_cast<const StreamingTranslationEngine>(gated);
    ASSERT_TRUE(streaming);
    auto stream = streaming->translateStreaming(req);
    EXPECT_THROW(stream.next(), CloudEngineError)
        << "the stream ends with the refusal, before any chunk";
    EXPECT_EQ(inner->calls, 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"测试云", "测试云"}));
}

TEST(ConsentGatedEngine, aGrantPassesResultsChunksAndErrorsThroughUnchanged) {
    int asked = 0;
    auto allow = [&](const std::string&, std::stop_token) { return ++asked, true; };
    auto inner = std::make_shared<CountingEngine>(std::vector<std::string>{"机", " ", "器"}, true);
    auto gated = std::dynamic_pointer_cast<const StreamingTranslationEngine>(
        CloudConsentGating::gate(inner, allow));
    EXPECT_EQ(gated->translate(req).text, "t:hello");
    EXPECT_EQ(gated->translate(req).text, "t:hello");
    EXPECT_EQ(asked, 2) << "asked on every use";

    auto stream = gated->translateStreaming(req);
    std::vector<std::string> got;
    try {
        while (auto c = stream.next())
            got.push_back(*c);
        FAIL() << "the wrapped stream's error must end the wrapper's stream";
    } catch (const CloudEngineError& e) {
        EXPECT_EQ(e, CloudEngineError::http(502));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"机", " ", "器"}));
    EXPECT_EQ(gated->id(), inner->id());
    EXPECT_EQ(gated->processingPath(), inner->processingPath());
    EXPECT_FALSE(gated->isLocal());
}

TEST(ConsentGatedEngine, gatingKeepsTheStreamingAbilityOfTheWrappedEngine) {
    auto allow = [](const std::string&, std::stop_token) { return true; };
    auto plain = CloudConsentGating::gate(std::make_shared<OneShotEngine>(), allow);
    EXPECT_FALSE(std::dynamic_pointer_cast<const StreamingTranslationEngine>(plain));
    EXPECT_EQ(plain->translate(req).engineID, "cloud.plain");
    auto streaming = CloudConsentGating::gate(std::make_shared<CountingEngine>(), allow);
    EXPECT_TRUE(std::dynamic_pointer_cast<const StreamingTranslationEngine>(streaming));
}

TEST(ConsentGatedEngine, droppingTheStreamWhileConsentIsPendingCancelsTheQuestion) {
    auto inner = std::make_shared<CountingEngine>();
    std::latch asking(1);
    std::atomic<bool> sawCancel{false};
    auto waitForUser = [&](const std::string&, std::stop_token stop) {
        asking.count_down();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, 10s, [] { return false; });
        sawCancel = stop.stop_requested();
        return true;
    };
    auto gated = std::dynamic_pointer_cast<const StreamingTranslationEngine>(
        CloudConsentGating::gate(inner, waitForUser));
    {
        auto stream = gated->translateStreaming(req);
        asking.wait();
    }
    ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(inner->calls, 0) << "nothing is sent after the consumer went away";
}
