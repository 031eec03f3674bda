/*
 * Four threads call perform on one container 200 times each, and a context that counts the bodies
 * inside it shows that they never overlap.
 */
#include "platform/llm/ModelContainer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillora::platform::llm {
namespace {

class CountingContext final : public ModelContext {
public:
    std::atomic<int> inside{0};
    // Highest value that inside has reached; a single overlap leaves it above 1 for good.
    std::atomic<int> mostInside{0};
    std::vector<std::int32_t> prepareInput(const std::string&, const nlohmann::json&) override {
        return {};
    }
    std::unique_ptr<TextDetokenizer> makeDetokenizer() const override { return nullptr; }
    GenerateResult
    generate(const std::vector<std::int32_t>&, const GenerateParameters&,
             const std::function<GenerationStep(const std::vector<std::int32_t>&)>&) override {
        return {};
    }
};

TEST(ModelContainer, runsOneBodyAtATime) {
    auto context = std::make_unique<CountingContext>();
    // Taken before the move, which empties context; the container owns the object from then on.
    auto* counting = context.get();
    ModelContainer container(std::move(context));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                container.perform([&](ModelContext&) {
                    int now = ++counting->inside;
                    int seen = counting->mostInside.load();
                    // A failed exchange reloads seen, so the loop ends once this thread's value is
                    // stored or another thread has stored one at least as high.
                    while (now > seen && !counting->mostInside.compare_exchange_weak(seen, now)) {
                    }
                    // Yields while still counted as inside, giving the other threads a chance to
                    // overlap.
                    std::this_thread::yield();
                    --counting->inside;
                });
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counting->mostInside.load(), 1);
}

} // namespace
} // namespace quillora::platform::llm
