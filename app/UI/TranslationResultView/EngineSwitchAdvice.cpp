/*
 * Builds the advice for a failure and later reads it back to find where its button leads. The
 * button title carries the choice between the two calls, so make() and destination() must use the
 * same constants.
 */
#include "app/UI/TranslationResultView/EngineSwitchAdvice.hpp"

#include <atomic>

namespace quillora::app {

namespace {
// False until the setter runs, so advice made earlier points to the services page.
std::atomic<bool> runnable{false};
} // namespace

void EngineSwitchAdvice::setLocalModelRunnable(bool value) {
    runnable.store(value);
}

bool EngineSwitchAdvice::localModelRunnable() {
    return runnable.load();
}

FriendlyErrorAdvice EngineSwitchAdvice::make(const std::string& message) {
    return FriendlyErrorAdvice{message, FriendlyErrorAdvice::Action::openSettings,
                               localModelRunnable() ? modelMarketTitle : servicesTitle};
}

std::optional<EngineSwitchAdvice::Destination>
EngineSwitchAdvice::destination(const FriendlyErrorAdvice& advice) {
    // Settings advice with a foreign title passes this check but matches neither constant below,
    // and so also ends as absent.
    if (advice.action != FriendlyErrorAdvice::Action::openSettings || !advice.actionTitle)
        return std::nullopt;
    if (*advice.actionTitle == modelMarketTitle) return Destination::modelMarket;
    if (*advice.actionTitle == servicesTitle) return Destination::services;
    return std::nullopt;
}

} // namespace quillora::app
