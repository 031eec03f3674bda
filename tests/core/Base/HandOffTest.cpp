// The hand-off between the thread that takes in outside calls and the thread that serves them:
// a byte budget on what waits, and a slot where only the newest waiting hand-over matters.

#include "core/Base/HandOffBudget.hpp"
#include "core/Base/NewestWaiting.hpp"
#include "tests/core/Base/HandOffStress.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quillora;

TEST(HandOffBudget, admitsUpToItsCapacityAndEachClaimGivesBackExactlyItsBytes) {
    HandOffBudget budget(100);
    auto a = budget.claim(60);
    ASSERT_TRUE(a);
    EXPECT_FALSE(budget.claim(41)) << "41 more do not fit beside 60";
    auto b = budget.claim(40);
    ASSERT_TRUE(b) << "40 more fill it to the byte";
    EXPECT_FALSE(budget.claim(1));
    EXPECT_EQ(budget.claimed(), 100u);

    // Moving a claim moves its bytes: they come back once, when the last owner lets go.
    HandOffBudget::Claim moved = std::move(*a);
    a.reset();
    EXPECT_EQ(budget.claimed(), 100u);
    moved = std::move(*b); // the 60 it held come back, the 40 stay claimed
    b.reset();
    EXPECT_EQ(budget.claimed(), 40u);
    { HandOffBudget::Claim gone = std::move(moved); }
    EXPECT_EQ(budget.claimed(), 0u);
    // A request larger than the whole budget never fits, even into an empty one.
    EXPECT_FALSE(budget.claim(101));
    EXPECT_TRUE(budget.claim(100));
}

TEST(HandOffBudget, aClaimMayOutliveTheBudgetObject) {
    auto budget = std::make_unique<HandOffBudget>(10);
    auto held = budget->claim(10);
    ASSERT_TRUE(held);
    budget.reset();
    EXPECT_EQ(held->bytes(), 10u);
    held.reset(); // gives back into a count nobody reads any more, without fault
}

TEST(NewestWaiting, wakesOncePerTakeAndHandsBackWhatANewerOfferReplaced) {
    NewestWaiting<std::string> slot;
    auto first = slot.offer("first");
    EXPECT_TRUE(first.wake);
    EXPECT_FALSE(first.replaced);
    // Before the take: no second wake, and the replaced value comes back to be answered.
    auto second = slot.offer("second");
    EXPECT_FALSE(second.wake);
    EXPECT_EQ(second.replaced, "first");
    auto third = slot.offer("third");
    EXPECT_FALSE(third.wake);
    EXPECT_EQ(third.replaced, "second");
    EXPECT_EQ(slot.take(), "third");
    // After the take, the next offer must wake again.
    auto fourth = slot.offer("fourth");
    EXPECT_TRUE(fourth.wake);
    EXPECT_FALSE(fourth.replaced);
    EXPECT_EQ(slot.take(), "fourth");
    // A take with nothing waiting finds nothing and leaves the next offer to wake.
    EXPECT_EQ(slot.take(), std::nullopt);
    EXPECT_TRUE(slot.offer("fifth").wake);
}

// Producers and one consumer over both, in every interleaving a few seconds find; the bench
// tool runs the same workload for many more rounds, also under ThreadSanitizer.
TEST(HandOff, survivesManyProducersWithoutLosingAHandOverOrABudgetByte) {
    test::HandOffStressOptions options;
    options.rounds = 400;
    options.maxSeconds = 2;
    options.minRounds = 25;
    const auto result = test::runHandOffStress(options);
    EXPECT_EQ(result.faults, 0u) << result.firstFault;
    // Counted by the consumer, not by the loop: a lost wake-up leaves its round uncounted.
    EXPECT_EQ(result.completedRounds, result.rounds);
    EXPECT_GE(result.completedRounds, options.minRounds);
    EXPECT_GT(result.replaced, 0u) << "offers never met a waiting one";
    EXPECT_GT(result.refused, 0u) << "the budget was never full";
}
