/*
 * Checks the registry that keeps the current local LLM backend: it starts empty, and a later
 * registration takes the place of the earlier one. MinimalBackend is what gets registered; it
 * counts the generators asked of it and can run a callback from its destructor. Through these the
 * tests see what a call set off and what the registry holds while an old backend goes away.
 */
#include "core/LLM/LocalLLMBackend.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillora {
namespace {

// A backend that implements only what it must; preload() keeps the seam's default.
class MinimalBackend : public LocalLLMBackendProvider {
public:
    explicit MinimalBackend(std::string name, std::function<void()> onDestroy = {})
        : name_(std::move(name)), onDestroy_(std::move(onDestroy)) {}
    ~MinimalBackend() override {
        // Checked first, because calling an empty std::function throws, and an exception leaving a
        // destructor ends the program.
        if (onDestroy_) onDestroy_();
    }
    std::string name() const override { return name_; }
    std::shared_ptr<const TokenStreamGenerator> makeGenerator(const std::filesystem::path&,
                                                              const std::string&) override {
        // No test uses a generator, so null will do; the count shows whether one was asked for.
        ++generatorsMade;
        return nullptr;
    }
    int generatorsMade = 0;

private:
    std::string name_;
    std::function<void()> onDestroy_;
};

TEST(LocalLLMBackendRegistry, isEmptyUntilRegistrationAndLaterRegistrationWins) {
    LocalLLMBackendRegistry registry;
    EXPECT_EQ(registry.current(), nullptr);
    EXPECT_FALSE(registry.isAvailable());

    auto first = std::make_shared<MinimalBackend>("first");
    auto second = std::make_shared<MinimalBackend>("second");
    registry.registerProvider(first);
    EXPECT_TRUE(registry.isAvailable());
    EXPECT_EQ(registry.current(), first);
    registry.registerProvider(second);
    ASSERT_NE(registry.current(), nullptr);
    EXPECT_EQ(registry.current()->name(), "second");
}

TEST(LocalLLMBackendRegistry, defaultPreloadAcceptsTheCallAndDoesNothing) {
    auto backend = std::make_shared<MinimalBackend>("minimal");
    LocalLLMBackendRegistry registry;
    registry.registerProvider(backend);
    // Runs the base class's preload(), as MinimalBackend does not override it. A default that made
    // a generator in advance would raise the count to 1.
    registry.current()->preload("/nonexistent/model", "local.llm.none");
    EXPECT_EQ(backend->generatorsMade, 0);
}

TEST(LocalLLMBackendRegistry, replacedBackendMayConsultRegistryWhileGoingAway) {
    // The registry lets go of a replaced backend outside its lock, so a backend that reads the
    // registry from its destructor does not deadlock.
    LocalLLMBackendRegistry registry;
    bool sawReplacement = false;
    // The test keeps no pointer of its own to this backend, so the next registration destroys it
    // and the callback runs within that call. By then current() must already give the new backend,
    // so the swap has to come before the release.
    registry.registerProvider(std::make_shared<MinimalBackend>("old", [&] {
        auto now = registry.current();
        sawReplacement = now && now->name() == "new";
    }));
    registry.registerProvider(std::make_shared<MinimalBackend>("new"));
    EXPECT_TRUE(sawReplacement);
}

} // namespace
} // namespace quillora
